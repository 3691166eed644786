#pragma once
// The checks and keys of an envelope: its checksum over the identifying fields, the entity key
// taken from the installation signature, and the imprint checksum over its properties.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "analytics/wire/lkt_imprint.h"
#include "platform/foundation/value.h"

namespace larkspur {

// Lower-case hexadecimal MD5 of signature, serial number, time, length and GUID written one
// after another (the numbers in decimal).
std::string envelopeChecksum(const std::string& signatureHex, int32_t serialNum, int32_t tsSecs, int32_t length,
                             const std::string& guidHex);

// The 16-byte entity key: the signature's bytes 1 to 16.
platform::Bytes envelopeEntityKey(const platform::Bytes& signature);

// Lower-case hexadecimal text back to bytes; nothing for an odd length or a non-hex character.
std::optional<platform::Bytes> bytesFromHex(const std::string& hex);

// How an envelope is sealed: whose identity it carries, when it was built, which setting holds the
// installation's signature (made from the first envelope's GUID when none is stored) and whether
// the entity is encrypted with the signature's key.
struct LKEnvelopeSealing {
  std::array<uint8_t, 16> identityMD5{};
  uint32_t timestamp = 0;  // seconds since 1970
  const char* signatureKey = "lkSignature";
  bool encrypt = false;
};

struct LKSealedEnvelope {
  platform::Bytes bytes;  // the encoded LKEnvelope record
  platform::Bytes signature;
  std::array<uint8_t, 32> guid{};
  std::array<uint8_t, 16> entityMD5{};  // of the entity as sent (encrypted or not)
};

// The LKEnvelope record for a compressed entity: version "V1.0", the application key as address,
// GUID and signature as 64 hexadecimal digits, the checksum over them. Nothing when the entity
// cannot be encrypted or the record encoded (logged).
std::optional<LKSealedEnvelope> sealEnvelope(const platform::Bytes& entity, int32_t rawLen, int32_t serNum,
                                             const LKEnvelopeSealing& sealing);

// The imprint checksum: keys sorted without regard to case, each contributing key, value (when
// set), time stamp and GUID, then the version; lower-case hexadecimal MD5 of that text.
std::string generateImprintChecksum(const LKTImprint& imprint);
// YES when the imprint and its property map exist and the checksum matches.
bool validateImprintChecksum(const LKTImprint* imprint);

}  // namespace larkspur
