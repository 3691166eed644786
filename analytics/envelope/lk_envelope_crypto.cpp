/*
 * Seals compressed payload bytes into an encoded LKEnvelope record and computes imprint checksums.
 * sealEnvelope reads or creates the installation's 32-byte signature under the given settings key.
 * It derives a 32-byte guid from the entity and identity digests, the signature and the timestamp,
 * and optionally AES-encrypts the body with a key taken from the signature. The record carries the
 * hex guid, the hex signature and an MD5 checksum over them and the lengths. The imprint checksum
 * is an MD5 over the properties in case-folded key order plus the version.
 */
#include "analytics/envelope/lk_envelope_crypto.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/wire/lk_envelope.h"
#include "analytics/wire/lkt_codec.h"

namespace larkspur {

namespace {
std::string md5Hex(const std::string& text) { return LKUtils::bytesToHexString(LKUtils::md5BytesWithString(text), 16); }
}  // namespace

// Plain decimal concatenation: serial 7, time 100 and length 2048 give signatureHex + "7" + "100"
// + "2048" + guidHex, whose MD5 hex is the checksum.
std::string envelopeChecksum(const std::string& signatureHex, int32_t serialNum, int32_t tsSecs, int32_t length,
                             const std::string& guidHex) {
  return md5Hex(signatureHex + std::to_string(serialNum) + std::to_string(tsSecs) + std::to_string(length) + guidHex);
}

// Uses signature bytes 1 through 16; a shorter signature leaves the tail zero, e.g. a 10-byte one
// fills only the first 9 key bytes.
platform::Bytes envelopeEntityKey(const platform::Bytes& signature) {
  platform::Bytes key(16, 0);
  for (size_t i = 0; i < 16 && i + 1 < signature.size(); ++i) key[i] = signature[i + 1];
  return key;
}

// An odd length or any non-hex character yields nothing; "0aFf" gives {0x0a, 0xff} and an empty
// string gives no bytes.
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

namespace {

// A stored signature is used only when it is exactly this long.
constexpr size_t kSignatureBytes = 32;

std::array<uint8_t, 16> md5Of(const platform::Bytes& bytes) {
  platform::Bytes digest = LKUtils::md5DataWithData(bytes);
  std::array<uint8_t, 16> out{};
  std::copy_n(digest.begin(), std::min<size_t>(digest.size(), out.size()), out.begin());
  return out;
}

// Entity and identity digests interleaved, the seed's first and last two bytes kept, the time
// folded in.
std::array<uint8_t, 32> guidOf(const std::array<uint8_t, 16>& entityMD5, const LKEnvelopeSealing& sealing,
                               const std::optional<platform::Bytes>& seed) {
  // Byte k of the entity digest goes to index 2k and byte k of the identity digest to index 2k +
  // 1. Indices 0, 1, 30 and 31 then take the seed's bytes, or zero. Finally each byte is XORed
  // with timestamp byte i % 4, low byte first: for time 0x01020304, byte 0 gets 0x04, byte 1 gets
  // 0x03, and so on.
  std::array<uint8_t, 32> guid{};
  for (size_t k = 0; k < 16; ++k) {
    guid[2 * k] = entityMD5[k];
    guid[2 * k + 1] = sealing.identityMD5[k];
  }
  for (size_t i : {0, 1, 30, 31}) guid[i] = seed && seed->size() > i ? (*seed)[i] : 0;
  for (size_t i = 0; i < guid.size(); ++i) guid[i] ^= static_cast<uint8_t>(sealing.timestamp >> (8 * (i % 4)));
  return guid;
}

std::string hexOf(const uint8_t* bytes, size_t count) {
  return LKUtils::bytesToHexString(platform::Bytes(bytes, bytes + count), static_cast<int64_t>(count));
}

}  // namespace

std::optional<LKSealedEnvelope> sealEnvelope(const platform::Bytes& entity, int32_t rawLen, int32_t serNum,
                                             const LKEnvelopeSealing& sealing) {
  LKSealedEnvelope sealed;
  sealed.entityMD5 = md5Of(entity);
  auto stored = platform::bytesOf(LKConfigureCache::objectWithKey(sealing.signatureKey));
  // A stored 32-byte signature seeds the guid. Otherwise a guid made with zero seed bytes becomes
  // the signature; it is stored only when nothing was stored before, so a stored value of the
  // wrong size is left in place. The guid is then recomputed, seeded by the new signature.
  if (stored && stored->size() == kSignatureBytes) {
    sealed.guid = guidOf(sealed.entityMD5, sealing, stored);
    sealed.signature = *stored;
  } else {
    // The first envelope of an installation fixes its signature for good.
    sealed.guid = guidOf(sealed.entityMD5, sealing, std::nullopt);
    sealed.signature.assign(sealed.guid.begin(), sealed.guid.end());
    if (!stored) LKConfigureCache::setObject(platform::dataValue(sealed.signature), sealing.signatureKey);
    sealed.guid = guidOf(sealed.entityMD5, sealing, sealed.signature);
  }
  platform::Bytes body = entity;
  int32_t codex = 0;
  // The digest and guid are recomputed over the ciphertext so they describe the bytes actually
  // sent; codex 1 marks the record as encrypted.
  if (sealing.encrypt) {
    auto encrypted = LKUtils::AES128EncryptData(entity, envelopeEntityKey(sealed.signature));
    if (!encrypted) return std::nullopt;
    body = std::move(*encrypted);
    sealed.entityMD5 = md5Of(body);
    sealed.guid = guidOf(sealed.entityMD5, sealing, sealed.signature);
    codex = 1;
  }
  std::string guidHex = hexOf(sealed.guid.data(), sealed.guid.size());
  std::string signatureHex = hexOf(sealed.signature.data(), sealed.signature.size());
  auto tsSecs = static_cast<int32_t>(sealing.timestamp);
  std::string checksum = envelopeChecksum(signatureHex, serNum, tsSecs, rawLen, guidHex);
  // The config cache's appkey wins; LKUtils::appkey is the fallback.
  std::string appkey = LKConfigureCache::sharedInstance().appkey().value_or(LKUtils::appkey());
  // An encoding exception is logged and turns into no result rather than propagating.
  try {
    sealed.bytes = encodeRecord(LKEnvelope::initWithVersion("V1.0", appkey, signatureHex, serNum, tsSecs, rawLen,
                                                            std::move(body), guidHex, checksum, codex));
  } catch (const LKTException& error) {
    LK_LOG(kLKLogFlagError, "Exception occurred: %@, %@", error.name(), error.reason());
    return std::nullopt;
  }
  return sealed;
}

// Keys are sorted case-insensitively, ties by byte order, so "b", "A", "a" become "A", "a", "b".
// Each key contributes its name, its value if set, its decimal ts, and its guid or "(null)"; the
// imprint version ends the text, and its MD5 hex is compared with the stored checksum.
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
  // A null imprint, or one without properties, always fails validation.
  if (!imprint || !imprint->property()) return false;
  return imprint->checksum() == generateImprintChecksum(*imprint);
}

}  // namespace larkspur
