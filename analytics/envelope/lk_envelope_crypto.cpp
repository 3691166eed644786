#include "analytics/envelope/lk_envelope_crypto.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "analytics/common/lk_utils.h"

namespace larkspur {

namespace {
std::string md5Hex(const std::string& text) { return LKUtils::bytesToHexString(LKUtils::md5BytesWithString(text), 16); }
}  // namespace

std::string envelopeChecksum(const std::string& signatureHex, int32_t serialNum, int32_t tsSecs, int32_t length,
                             const std::string& guidHex) {
  return md5Hex(signatureHex + std::to_string(serialNum) + std::to_string(tsSecs) + std::to_string(length) + guidHex);
}

platform::Bytes envelopeEntityKey(const platform::Bytes& signature) {
  platform::Bytes key(16, 0);
  for (size_t i = 0; i < 16 && i + 1 < signature.size(); ++i) key[i] = signature[i + 1];
  return key;
}

std::optional<platform::Bytes> bytesFromHex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  platform::Bytes bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::string generateImprintChecksum(const LKTImprint& imprint) {
  std::vector<std::string> keys;
  if (imprint.property()) {
    for (const auto& [key, value] : *imprint.property()) keys.push_back(key);
  }
  auto folded = [](std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    auto fa = folded(a), fb = folded(b);
    return fa != fb ? fa < fb : a < b;
  });
  std::string text;
  for (const auto& key : keys) {
    const auto& value = imprint.property()->at(key);
    text += key;
    if (value.valueIsSet() && value.value()) text += *value.value();
    text += std::to_string(value.ts());
    text += value.guid().value_or("(null)");
  }
  text += std::to_string(imprint.version());
  return md5Hex(text);
}

bool validateImprintChecksum(const LKTImprint* imprint) {
  if (!imprint || !imprint->property()) return false;
  return imprint->checksum() == generateImprintChecksum(*imprint);
}

}  // namespace larkspur
