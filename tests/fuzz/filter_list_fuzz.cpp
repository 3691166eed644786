// libFuzzer target: an event list of any bytes, read as a white list (Base64 of hashed names) or a
// black list (names joined by U+0102), must never crash; what a list writes back must read again
// to the same list; and a white list matches exactly the names added to it.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "analytics/config/lk_com_black_and_white_filter.h"

using larkspur::LKComBlackAndWhiteFilter;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("FUZZ_SEED_DIR");
  if (!folder) return 0;
  LKComBlackAndWhiteFilter white("", LKComBlackAndWhiteFilter::kHashedNames);
  white.addFilterValue("purchase");
  white.addFilterValue("login");
  std::ofstream(std::string(folder) + "/white") << '\0' << white.toString().value_or("");
  std::ofstream(std::string(folder) + "/black") << '\1' << "a" << LKComBlackAndWhiteFilter::kPlainSeparator << "b";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto algorithm = (data[0] & 1) ? LKComBlackAndWhiteFilter::kPlainNames : LKComBlackAndWhiteFilter::kHashedNames;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  LKComBlackAndWhiteFilter filter(text, algorithm);
  filter.isFilterValue(text);
  filter.isFilterValue("purchase");
  auto written = filter.toString();
  if (written) {
    LKComBlackAndWhiteFilter again(*written, algorithm);
    if (again.toString() != written) std::abort();
  }
  // A white list made of names matches each of them.
  if (algorithm == LKComBlackAndWhiteFilter::kHashedNames && !text.empty()) {
    LKComBlackAndWhiteFilter added("", algorithm);
    added.addFilterValue(text);
    if (LKComBlackAndWhiteFilter::MD5ToIntWithString(text) != 0 && !added.isFilterValue(text)) std::abort();
    if (auto listed = added.toString(); listed && !LKComBlackAndWhiteFilter(*listed, algorithm).isFilterValue(text)) {
      std::abort();
    }
  }
  return 0;
}
