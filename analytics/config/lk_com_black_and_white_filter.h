#pragma once
// LKComBlackAndWhiteFilter: the matcher behind an event list. A white list holds hashed names
// (the first four bytes of each id's MD5, read big-endian, as Base64 text); a black list holds
// the ids themselves, joined by U+0102.
//
// Threads: not synchronised; the filter manager guards its matchers with its own lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/foundation/value.h"

namespace larkspur {

class LKComBlackAndWhiteFilter {
 public:
  enum Algorithm : uint32_t { kHashedNames = 0, kPlainNames = 1 };

  static std::shared_ptr<LKComBlackAndWhiteFilter> createWhiteFilterWithSerialize(const std::string& text);
  static std::shared_ptr<LKComBlackAndWhiteFilter> createBlackFilterWithSerialize(const std::string& text);
  static std::shared_ptr<LKComBlackAndWhiteFilter> createFilterWithSerialize(const std::string& text);

  // Members are read from `text` only when it is not empty; anything that does not decode
  // leaves the matcher empty.
  explicit LKComBlackAndWhiteFilter(const std::string& text, Algorithm algorithm = kHashedNames);

  bool isFilterValue(const std::string& name) const;
  void addFilterValue(const std::string& name);
  // The list text of the members, in the order they were added; nothing for an empty hashed list.
  std::optional<std::string> toString() const;
  bool empty() const { return hashed_.empty() && names_.empty(); }

  Algorithm filterAlgorithmic() const { return algorithm_; }
  const std::string& originSerialize() const { return originSerialize_; }

  // The member a name hashes to: the first four bytes of its MD5, big-endian, as a signed value.
  static int32_t MD5ToIntWithString(const std::string& name);
  static std::string encodeBase64(const platform::Bytes& data);
  static platform::Bytes decodeBase64(const std::string& text);
  static bool checkValidString(const std::string& text) { return !text.empty(); }

  // The separator of a plain-name list: U+0102 in UTF-8.
  static constexpr const char* kPlainSeparator = "\xC4\x82";

 private:
  Algorithm algorithm_;
  std::string originSerialize_;
  std::unordered_set<int32_t> hashed_;
  std::unordered_set<std::string> names_;
  std::vector<int32_t> hashedOrder_;
  std::vector<std::string> namesOrder_;
};

}  // namespace larkspur
