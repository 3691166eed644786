/*
 * Builds the two event-list texts an imprint carries, and the MD5 version sent with each, using
 * LKUtils for MD5, Base64 and hex.
 */
#include "tools/collector/event_filter_lists.h"

#include "analytics/common/lk_utils.h"

namespace collector {

using larkspur::LKUtils;

std::string whiteListText(const std::vector<std::string>& eventIds) {
  platform::Bytes members;
  for (const auto& id : eventIds) {
    platform::Bytes digest = LKUtils::md5BytesWithString(id);
    // Each id adds four bytes, so three ids give twelve bytes and sixteen Base64 characters.
    members.insert(members.end(), digest.begin(), digest.begin() + 4);
  }
  return LKUtils::encodeBase64(members);
}

std::string blackListText(const std::vector<std::string>& eventIds) {
  std::string text;
  for (const auto& id : eventIds) {
    // The separator goes only between ids, never before the first.
    if (!text.empty()) text += "\xC4\x82";  // U+0102 in UTF-8
    text += id;
  }
  return text;
}

std::string listVersion(const std::string& listText) {
  return LKUtils::bytesToHexString(LKUtils::md5BytesWithString(listText), 16);
}

}  // namespace collector
