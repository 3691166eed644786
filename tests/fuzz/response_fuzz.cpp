// libFuzzer target: decoding a server response (with its imprint) from arbitrary bytes must only
// ever succeed or throw the layer's exception; whatever decodes must encode again and read back
// to the same record.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_response.h"

using namespace larkspur;

namespace {

void writeSeed(const std::string& folder, const std::string& name, const Bytes& bytes) {
  std::ofstream(folder + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// With FUZZ_SEED_DIR set, writes a few valid responses there to start the corpus from.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("FUZZ_SEED_DIR");
  if (!folder) return 0;
  LKTDict<LKTImprintValue> property;
  property["report_policy"] = LKTImprintValue::initWithValue("6", 1700000000123, "g-1");
  property["codex"] = LKTImprintValue::initWithValue(std::nullopt, 5, "");
  auto imprint = LKTImprint::initWithProperty(property, 3, "0123456789abcdef0123456789abcdef");
  writeSeed(folder, "full", encodeRecord(LKTResponse::initWithResp_code(1, "ok", imprint)));
  LKTResponse codeOnly;
  codeOnly.setResp_code(1);
  writeSeed(folder, "code-only", encodeRecord(codeOnly));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes bytes(data, data + size);
  LKTResponse response;
  try {
    decodeRecord(bytes, response);
  } catch (const LKTException&) {
    return 0;
  }
  LKTResponse again;
  decodeRecord(encodeRecord(response), again);  // must not throw
  if (!(again == response)) std::abort();
  return 0;
}
