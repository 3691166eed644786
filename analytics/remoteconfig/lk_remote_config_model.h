#pragma once
// LKRemoteConfigModel: one entry of a configuration document's "cc" list: a key "k", a value
// "v" and, for an entry that belongs to an experiment, the experiment "e" and group "g"
// (numbers). `type` is 0 for an entry that cannot be used (no text key, or no value), 1 for a
// plain entry, 2 for an experiment entry.
//
// A public header: it needs nothing but the C++ library and nlohmann-json, and includes its
// siblings by their installed names.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace larkspur {

using Value = nlohmann::ordered_json;

class LKRemoteConfigModel {
 public:
  static LKRemoteConfigModel initWithDic(const Value& dic);
  // The usable entries of a document's "cc" list, in document order.
  static std::vector<LKRemoteConfigModel> modelsOfDocument(const Value& document);

  bool isValid() const { return type != 0; }
  // {"e", "g", "k", "v"}, leaving out what the entry lacks.
  Value toDic() const;

  std::string k;
  Value v;    // null when absent
  Value e;    // the experiment, a number; null when absent
  Value g;    // the experiment's group, a number; null when absent
  Value org;  // the entry as received
  int64_t type = 0;
};

}  // namespace larkspur
