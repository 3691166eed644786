#include "analytics/common/lk_imprint_property.h"

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_imprint.h"

namespace larkspur {

std::optional<std::string> imprintWithData(const std::optional<platform::Bytes>& bytes, const std::string& key) {
  if (!bytes || bytes->empty()) return std::nullopt;
  LKTImprint imprint;
  try {
    decodeRecord(*bytes, imprint);
  } catch (const LKTException& error) {
    LK_LOG(kLKLogFlagError, "Exception occurred: %@, %@", error.name(), error.reason());
    // The fields read before the break still count.
  }
  if (!imprint.property()) return std::nullopt;
  auto found = imprint.property()->find(key);
  if (found == imprint.property()->end()) return std::nullopt;
  return found->second.value();
}

std::optional<std::string> imprintProperty(const std::string& key) {
  return imprintWithData(platform::bytesOf(LKConfigureCache::objectWithKey("lkImprint")), key);
}

}  // namespace larkspur
