#pragma once
// Envelopes made the way the library makes them, for tests of the tools that read them: the
// payload's JSON text compressed with zlib, encrypted with the signature's key when asked, and
// framed with the checksum over the identifying fields. Tests damage them by changing fields of
// the record before encoding it.

#include <string>

#include "analytics/wire/lk_envelope.h"
#include "platform/foundation/value.h"

namespace testing_support {

struct EnvelopeIdentity {
  int32_t serial = 9;
  int32_t tsSecs = 1700000000;
  std::string guidHex = std::string(64, 'e');
};

// The identity of the n-th envelope of one installation: its own serial number, time and GUID.
EnvelopeIdentity nthEnvelope(int n);

// The 32-byte installation signature every fixture envelope carries.
const platform::Bytes& fixtureSignature();

larkspur::LKEnvelope makeEnvelope(const platform::Value& payload, bool encrypt, const EnvelopeIdentity& identity = {});
// The same around any payload text (which need not be JSON).
larkspur::LKEnvelope makeEnvelopeOfText(const std::string& payloadText, bool encrypt,
                                        const EnvelopeIdentity& identity = {});
// Sets the checksum again after a test changed the fields it covers.
void resealEnvelope(larkspur::LKEnvelope& envelope);

platform::Bytes envelopeBytes(const larkspur::LKEnvelope& envelope);

}  // namespace testing_support
