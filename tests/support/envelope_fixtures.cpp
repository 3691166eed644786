/*
 * Builds fixture envelopes: a fixed identity for each index, a fixed signature, and a payload that
 * is deflated and, when asked, AES-encrypted under a key derived from that signature.
 * resealEnvelope sets the checksum last, from the fields already set, so tests can change fields
 * and reseal.
 */
#include "tests/support/envelope_fixtures.h"

#include "analytics/common/lk_utils.h"
#include "analytics/envelope/lk_envelope_crypto.h"
#include "analytics/wire/lkt_codec.h"
#include "platform/foundation/json.h"

namespace testing_support {

using larkspur::LKEnvelope;
using larkspur::LKUtils;
using platform::Bytes;

EnvelopeIdentity nthEnvelope(int n) {
  // The GUID comes from an MD5 of the index, so the same n always gives the same GUID.
  Bytes digest = LKUtils::md5BytesWithString("envelope " + std::to_string(n));
  // The hex text is used twice to fill the GUID field.
  std::string half = LKUtils::bytesToHexString(digest, 16);
  return {n, 1700000000 + n, half + half};
}

const Bytes& fixtureSignature() {
  static const Bytes signature = [] {
    Bytes bytes(32);
    // A fixed byte pattern: 3, 10, 17 and so on, up to 220 at index 31.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
  }();
  return signature;
}

LKEnvelope makeEnvelopeOfText(const std::string& payloadText, bool encrypt, const EnvelopeIdentity& identity) {
  Bytes entity = *LKUtils::deflatedData(Bytes(payloadText.begin(), payloadText.end()));
  if (encrypt) entity = *LKUtils::AES128EncryptData(entity, larkspur::envelopeEntityKey(fixtureSignature()));
  auto envelope = LKEnvelope::initWithVersion(
      "V1.0", "appkey-1", LKUtils::bytesToHexString(fixtureSignature(), 32), identity.serial, identity.tsSecs,
      static_cast<int32_t>(payloadText.size()), entity, identity.guidHex, std::nullopt, encrypt ? 1 : 0);
  // The checksum is computed after construction from the fields now in the envelope, so it matches
  // them.
  resealEnvelope(envelope);
  return envelope;
}

LKEnvelope makeEnvelope(const platform::Value& payload, bool encrypt, const EnvelopeIdentity& identity) {
  return makeEnvelopeOfText(*platform::jsonText(payload), encrypt, identity);
}

void resealEnvelope(LKEnvelope& envelope) {
  envelope.setChecksum(larkspur::envelopeChecksum(envelope.signature().value_or(""), envelope.serial_num(),
                                                  envelope.ts_secs(), envelope.length(), envelope.guid().value_or("")));
}

Bytes envelopeBytes(const LKEnvelope& envelope) { return larkspur::encodeRecord(envelope); }

}  // namespace testing_support
