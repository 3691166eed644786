#pragma once
// Opening an uploaded envelope the way the library frames it: decode the record, check its
// fields and checksum, decrypt the entity with the signature's key when codex is 1, inflate it
// (never beyond the length it declares) and parse the payload.
// larkspur-inspect shows the result to people; larkspur-collector refuses any envelope that is
// not sound.

#include <cstddef>
#include <string>
#include <vector>

#include "analytics/wire/lk_envelope.h"
#include "platform/foundation/value.h"

namespace tools {

struct OpenedEnvelope {
  larkspur::LKEnvelope envelope;  // the fields read, also from a damaged envelope
  // The checks as far as they ran: "checksumValid", "decrypted", "inflated", "lengthValid".
  platform::Value checks = platform::Value::object();
  std::string json;                   // the inflated payload text; empty when it could not be reached
  platform::Value payload;            // the parsed payload (an object or an array); null when none
  std::vector<std::string> problems;  // in the order found; empty for a sound envelope

  bool sound() const { return problems.empty(); }
};

// The library never packs a payload larger than this; a longer declared length is refused.
inline constexpr size_t kLargestPayload = 2097152;

// Never throws.
OpenedEnvelope openEnvelope(const platform::Bytes& bytes);

}  // namespace tools
