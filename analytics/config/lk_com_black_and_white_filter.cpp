/*
 * Builds the member set of a list from its serialized text and matches names against it. Hashed
 * lists decode Base64 into 4-byte big-endian members, and plain lists split on the U+0102
 * separator. Each member is kept once in a set for lookup and once in an order vector, so toString
 * writes members back in first-added order. Names are hashed with MD5ToIntWithString, both when
 * added and when matched.
 */
#include "analytics/config/lk_com_black_and_white_filter.h"

#include "analytics/common/lk_utils.h"

namespace larkspur {

std::shared_ptr<LKComBlackAndWhiteFilter> LKComBlackAndWhiteFilter::createWhiteFilterWithSerialize(
    const std::string& text) {
  // The white and black factories differ only in algorithm, and createFilterWithSerialize takes
  // the white one.
  return std::make_shared<LKComBlackAndWhiteFilter>(text, kHashedNames);
}

std::shared_ptr<LKComBlackAndWhiteFilter> LKComBlackAndWhiteFilter::createBlackFilterWithSerialize(
    const std::string& text) {
  return std::make_shared<LKComBlackAndWhiteFilter>(text, kPlainNames);
}

std::shared_ptr<LKComBlackAndWhiteFilter> LKComBlackAndWhiteFilter::createFilterWithSerialize(const std::string& text) {
  return createWhiteFilterWithSerialize(text);
}

LKComBlackAndWhiteFilter::LKComBlackAndWhiteFilter(const std::string& text, Algorithm algorithm)
    : algorithm_(algorithm), originSerialize_(text) {
  if (text.empty()) return;
  if (algorithm_ == kHashedNames) {
    platform::Bytes bytes = decodeBase64(text);
    // Trailing bytes that do not fill a group of four are not a member.
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      uint32_t member = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
                        uint32_t{bytes[at + 3]};
      // A duplicate group is skipped, so hashedOrder_ holds each member once.
      if (hashed_.insert(static_cast<int32_t>(member)).second) hashedOrder_.push_back(static_cast<int32_t>(member));
    }
    return;
  }
  const std::string separator = kPlainSeparator;
  size_t begin = 0;
  while (true) {
    size_t end = text.find(separator, begin);
    // Pieces are passed on in order. "a" + separator + "b" gives "a" and "b", and an empty piece
    // (for example, between two separators) is dropped by addFilterValue.
    addFilterValue(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) break;
    begin = end + separator.size();
  }
}

bool LKComBlackAndWhiteFilter::isFilterValue(const std::string& name) const {
  if (algorithm_ == kHashedNames) {
    if (!checkValidString(name)) return false;
    int32_t member = MD5ToIntWithString(name);
    // A name whose hash is 0 never matches.
    return member != 0 && hashed_.count(member) > 0;
  }
  return names_.count(name) > 0;
}

void LKComBlackAndWhiteFilter::addFilterValue(const std::string& name) {
  if (algorithm_ == kHashedNames) {
    if (!checkValidString(name)) return;
    int32_t member = MD5ToIntWithString(name);
    // A hash of 0 is never added. Because only new members are appended, the order vector mirrors
    // the set without duplicates.
    if (member != 0 && hashed_.insert(member).second) hashedOrder_.push_back(member);
    return;
  }
  if (name.empty()) return;
  if (names_.insert(name).second) namesOrder_.push_back(name);
}

std::optional<std::string> LKComBlackAndWhiteFilter::toString() const {
  if (algorithm_ == kHashedNames) {
    // For plain names, an empty list gives "" rather than nothing.
    if (hashedOrder_.empty()) return std::nullopt;
    platform::Bytes bytes;
    bytes.reserve(hashedOrder_.size() * 4);
    for (int32_t member : hashedOrder_) {
      auto value = static_cast<uint32_t>(member);
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
    return encodeBase64(bytes);
  }
  std::string text;
  for (const auto& name : namesOrder_) {
    if (!text.empty()) text += kPlainSeparator;
    text += name;
  }
  return text;
}

int32_t LKComBlackAndWhiteFilter::MD5ToIntWithString(const std::string& name) {
  platform::Bytes digest = LKUtils::md5BytesWithString(name);
  // Digest bytes 0 to 3 are read big-endian, so a digest starting with 80 00 00 01 gives
  // -2147483647. A digest shorter than four bytes maps to 0.
  if (digest.size() < 4) return 0;
  uint32_t value =
      (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) | (uint32_t{digest[2]} << 8) | uint32_t{digest[3]};
  return static_cast<int32_t>(value);
}

std::string LKComBlackAndWhiteFilter::encodeBase64(const platform::Bytes& data) { return LKUtils::encodeBase64(data); }

platform::Bytes LKComBlackAndWhiteFilter::decodeBase64(const std::string& text) { return LKUtils::decodeBase64(text); }

}  // namespace larkspur
