// libFuzzer target: whatever a server answers to a configuration fetch (any status, any bytes),
// reading it must never crash; an answer taken as a configuration must be one the library can
// store and read back unchanged, within the size and depth it promises, and every entry it loads
// from it must be usable (a text key, a value, and numbers for an experiment and its group).

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "analytics/remoteconfig/lk_remote_config_model.h"
#include "analytics/remoteconfig/lk_remote_config_net_work.h"
#include "platform/foundation/json.h"

using larkspur::LKRemoteConfigModel;
using larkspur::LKRemoteConfigNetWork;

namespace {

// The first byte picks the answer's status; the rest is its body.
int64_t statusOf(uint8_t byte) {
  static const int64_t statuses[] = {200, 200, 200, 201, 204, 302, 404, 500};
  return statuses[byte % 8];
}

void writeSeed(const char* folder, const char* name, const std::string& body) {
  std::ofstream(std::string(folder) + "/" + name, std::ios::binary) << '\0' << body;
}

}  // namespace

// With FUZZ_SEED_DIR set, writes a few answers there to start the corpus from.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("FUZZ_SEED_DIR");
  if (!folder) return 0;
  writeSeed(folder, "plain", R"({"ts":1700000000,"cc":[{"k":"color","v":"blue"},{"k":"n","v":1.5}]})");
  writeSeed(folder, "experiment", R"({"ts":1234.9,"cc":[{"k":"color","v":{"a":[1,2]},"e":12,"g":3}]})");
  writeSeed(folder, "odd",
            R"({"cc":[7,{"k":1,"v":2},{"k":"x","v":null},{"k":"y","v":"z","e":"1","g":2}],"ts":-1e308})");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto outcome = LKRemoteConfigNetWork::checkFetchAnswer(statusOf(data[0]), body);
  if (outcome.status != 1) {
    if (!outcome.error || !outcome.answer.is_null()) std::abort();
    return 0;
  }
  const auto& document = outcome.answer;
  if (!document.is_object() || !document["cc"].is_array()) std::abort();
  if (platform::nestedDeeperThan(document, LKRemoteConfigNetWork::kMaxNestingDepth)) std::abort();
  auto stored = platform::jsonText(document);
  if (!stored || platform::parseJson(*stored) != document) std::abort();
  for (const auto& model : LKRemoteConfigModel::modelsOfDocument(document)) {
    if (!model.isValid() || model.v.is_null()) std::abort();
    if (model.type == 2 && !(model.e.is_number() && model.g.is_number())) std::abort();
    auto dic = model.toDic();
    if (dic["k"] != model.k || dic["v"] != model.v) std::abort();
  }
  return 0;
}
