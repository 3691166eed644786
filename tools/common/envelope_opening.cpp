/*
 * Opens an uploaded envelope in four steps that openEnvelope runs in order, each adding to one
 * OpenedEnvelope: decode reads the binary record, checkFields checks the header fields and
 * checksum, compressedEntity gets the zlib bytes (decrypting them when codex is 1), and
 * readPayload inflates and parses them. Problems are collected as text rather than thrown, so the
 * later steps still run on whatever was read and the caller sees every problem at once. checks
 * records how each step that ran turned out.
 */
#include "tools/common/envelope_opening.h"

#include <algorithm>

#include "analytics/common/lk_utils.h"
#include "analytics/envelope/lk_envelope_crypto.h"
#include "analytics/wire/lkt_protocol.h"
#include "platform/foundation/json.h"

namespace tools {

using larkspur::LKUtils;
using platform::Bytes;

namespace {

constexpr const char* kEnvelopeVersion = "V1.0";

// Reads the record and notes what keeps it from being one whole envelope: a decoding failure,
// bytes after its end, a required field that is missing.
void decode(const Bytes& bytes, OpenedEnvelope& opened) {
  // Decoding and validation are caught separately, so a record that fails partway is still
  // validated on the fields that were read.
  try {
    auto buffer = larkspur::LKTMemoryBuffer::observing(bytes);
    larkspur::LKTBinaryProtocol protocol(buffer);
    opened.envelope.read(protocol);
    // Any bytes left unread in the buffer mean the record is longer than one envelope.
    if (uint32_t left = buffer.availableRead()) {
      opened.problems.push_back(std::to_string(left) + " bytes follow the envelope");
    }
  } catch (const larkspur::LKTException& error) {
    opened.problems.push_back("not an envelope (" + error.name() + ": " + error.reason() + ")");
  }
  try {
    opened.envelope.validate();
  } catch (const larkspur::LKTException& error) {
    opened.problems.push_back(error.reason());
  }
}

bool is32BytesInHex(const std::optional<std::string>& text) {
  if (!text) return false;
  auto bytes = larkspur::bytesFromHex(*text);
  return bytes && bytes->size() == 32;
}

void checkFields(OpenedEnvelope& opened) {
  const auto& envelope = opened.envelope;
  auto& problems = opened.problems;
  if (envelope.version() && *envelope.version() != kEnvelopeVersion) {
    problems.push_back("version is \"" + *envelope.version() + "\", not " + kEnvelopeVersion);
  }
  if (envelope.signature() && !is32BytesInHex(envelope.signature())) {
    problems.push_back("the signature is not 64 hexadecimal digits");
  }
  if (envelope.guid() && !is32BytesInHex(envelope.guid())) problems.push_back("the guid is not 64 hexadecimal digits");

  // The checksum is recomputed from the fields; a missing signature or guid counts as empty text.
  std::string expected =
      larkspur::envelopeChecksum(envelope.signature().value_or(""), envelope.serial_num(), envelope.ts_secs(),
                                 envelope.length(), envelope.guid().value_or(""));
  opened.checks["checksumValid"] = envelope.checksum() == expected;
  if (envelope.checksum() != expected) problems.push_back("checksum does not match (expected " + expected + ")");

  // length is an int32_t and must lie in 1 to kLargestPayload; zero and negative values are
  // refused here.
  if (envelope.length() <= 0 || static_cast<size_t>(envelope.length()) > kLargestPayload) {
    problems.push_back("length " + std::to_string(envelope.length()) + " is outside 1 to " +
                       std::to_string(kLargestPayload));
  }
  if (envelope.codex() != 0 && envelope.codex() != 1) {
    problems.push_back("codex " + std::to_string(envelope.codex()) + " is neither 0 nor 1");
  }
}

// The zlib bytes of the entity, decrypted with the signature's key when codex is 1; nothing
// when there are none.
std::optional<Bytes> compressedEntity(OpenedEnvelope& opened) {
  const auto& envelope = opened.envelope;
  Bytes entity = envelope.entity().value_or(Bytes{});
  if (entity.empty()) {
    opened.problems.push_back("the entity is empty");
    return std::nullopt;
  }
  // With codex 0 the entity is already the zlib data.
  if (envelope.codex() != 1) return entity;
  auto signature = larkspur::bytesFromHex(envelope.signature().value_or(""));
  // A signature that is not hex gives no key, and the entity is then reported as not decrypting.
  auto plain = signature ? LKUtils::AES128DecryptData(entity, larkspur::envelopeEntityKey(*signature)) : std::nullopt;
  opened.checks["decrypted"] = plain.has_value();
  if (!plain) opened.problems.push_back("the entity does not decrypt with the key of its signature");
  return plain;
}

void readPayload(const Bytes& compressed, OpenedEnvelope& opened) {
  int32_t length = opened.envelope.length();
  // The limit is the declared length, capped at kLargestPayload; a negative length gives 0. For
  // example, length 1000 limits inflation to 1000 bytes.
  size_t limit = std::min(kLargestPayload, static_cast<size_t>(std::max(length, 0)));
  auto json = LKUtils::inflatedData(compressed, limit);
  opened.checks["inflated"] = json.has_value();
  if (!json) {
    opened.problems.push_back("the entity is not zlib data, or holds more than the " + std::to_string(limit) +
                              " bytes allowed by its length");
    return;
  }
  opened.checks["lengthValid"] = static_cast<int64_t>(json->size()) == length;
  if (static_cast<int64_t>(json->size()) != length) {
    opened.problems.push_back("length says " + std::to_string(length) + " bytes, the payload has " +
                              std::to_string(json->size()));
  }
  // The text is kept even when it does not parse, so a reader can still see it.
  opened.json.assign(json->begin(), json->end());
  if (auto parsed = platform::parseJson(opened.json)) {
    opened.payload = std::move(*parsed);
  } else {
    opened.problems.push_back("the payload is not JSON");
  }
}

}  // namespace

OpenedEnvelope openEnvelope(const Bytes& bytes) {
  OpenedEnvelope opened;
  decode(bytes, opened);
  checkFields(opened);
  if (auto compressed = compressedEntity(opened)) readPayload(*compressed, opened);
  return opened;
}

}  // namespace tools
