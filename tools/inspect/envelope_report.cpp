#include "tools/inspect/envelope_report.h"

#include <ctime>

#include "analytics/device/lk_utils.h"
#include "analytics/envelope/lk_envelope_crypto.h"
#include "analytics/wire/lk_envelope.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_response.h"
#include "platform/foundation/json.h"

namespace inspect {

using larkspur::LKUtils;
using platform::Bytes;
using platform::Value;

namespace {

std::string isoTime(int64_t seconds) {
  time_t time = static_cast<time_t>(seconds);
  tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Decodes a record, noting a decoding failure; the fields read before it are still reported.
template <typename Record>
Record decode(const Bytes& bytes, Value& errors) {
  Record record;
  try {
    larkspur::decodeRecord(bytes, record);
  } catch (const larkspur::LKTException& error) {
    errors.push_back(error.name() + ": " + error.reason());
  }
  try {
    record.validate();
  } catch (const larkspur::LKTException& error) {
    errors.push_back(error.reason());
  }
  return record;
}

Value imprintValue(const larkspur::LKTImprint& imprint) {
  Value properties = Value::object();
  if (imprint.property()) {
    for (const auto& [key, value] : *imprint.property()) {
      properties[key] =
          Value{{"value", optionalText(value.value())}, {"ts", value.ts()}, {"guid", optionalText(value.guid())}};
    }
  }
  return Value{{"version", imprint.version()},
               {"checksum", optionalText(imprint.checksum())},
               {"checksumValid", larkspur::validateImprintChecksum(&imprint)},
               {"property", properties}};
}

}  // namespace

Value envelopeReport(const Bytes& bytes) {
  Value errors = Value::array();
  auto envelope = decode<larkspur::LKEnvelope>(bytes, errors);
  std::string signature = envelope.signature().value_or("");
  std::string guid = envelope.guid().value_or("");
  Bytes entity = envelope.entity().value_or(Bytes{});
  Value fields{{"version", optionalText(envelope.version())},
               {"address", optionalText(envelope.address())},
               {"signature", signature},
               {"serial_num", envelope.serial_num()},
               {"ts_secs", envelope.ts_secs()},
               {"time", isoTime(envelope.ts_secs())},
               {"length", envelope.length()},
               {"entity_bytes", entity.size()},
               {"guid", guid},
               {"checksum", optionalText(envelope.checksum())},
               {"codex", envelope.codex()}};
  Value checks = Value::object();
  std::string expected =
      larkspur::envelopeChecksum(signature, envelope.serial_num(), envelope.ts_secs(), envelope.length(), guid);
  checks["checksumValid"] = envelope.checksum() == expected;
  if (envelope.checksum() != expected) errors.push_back("checksum does not match (expected " + expected + ")");

  Value payload;
  Bytes compressed = entity;
  if (envelope.codex() == 1) {
    auto signatureBytes = larkspur::bytesFromHex(signature);
    auto plain = signatureBytes ? LKUtils::AES128DecryptData(entity, larkspur::envelopeEntityKey(*signatureBytes))
                                : std::nullopt;
    checks["decrypted"] = plain.has_value();
    if (plain) {
      compressed = *plain;
    } else {
      errors.push_back("the entity does not decrypt with the key of its signature");
      compressed.clear();
    }
  }
  if (!compressed.empty()) {
    auto json = LKUtils::inflatedData(compressed);
    checks["inflated"] = json.has_value();
    if (!json) {
      errors.push_back("the entity is not zlib data");
    } else {
      checks["lengthValid"] = static_cast<int64_t>(json->size()) == envelope.length();
      if (static_cast<int64_t>(json->size()) != envelope.length()) {
        errors.push_back("length says " + std::to_string(envelope.length()) + " bytes, the payload has " +
                         std::to_string(json->size()));
      }
      auto parsed = platform::parseJson(std::string_view(reinterpret_cast<const char*>(json->data()), json->size()));
      if (parsed) {
        payload = *parsed;
      } else {
        errors.push_back("the payload is not JSON");
      }
    }
  }
  return Value{{"kind", "envelope"}, {"fields", fields}, {"checks", checks}, {"payload", payload}, {"errors", errors}};
}

Value responseReport(const Bytes& bytes) {
  Value errors = Value::array();
  auto response = decode<larkspur::LKTResponse>(bytes, errors);
  Value fields{{"resp_code", response.resp_code()}, {"msg", optionalText(response.msg())}};
  Value checks = Value::object();
  if (response.imprint()) {
    fields["imprint"] = imprintValue(*response.imprint());
    checks["imprintChecksumValid"] = larkspur::validateImprintChecksum(&*response.imprint());
    if (!checks["imprintChecksumValid"].get<bool>()) errors.push_back("the imprint checksum does not match");
  }
  return Value{{"kind", "response"}, {"fields", fields}, {"checks", checks}, {"errors", errors}};
}

std::string describeReport(const Value& report) {
  std::string text;
  for (const auto& [name, value] : report["fields"].items()) {
    if (name == "imprint") continue;
    text += name + ": " + (value.is_string() ? value.get<std::string>() : value.dump()) + "\n";
  }
  if (report["fields"].contains("imprint")) {
    const auto& imprint = report["fields"]["imprint"];
    text += "imprint: version " + imprint["version"].dump() + ", checksum " +
            (imprint["checksumValid"].get<bool>() ? "valid" : "INVALID") + "\n";
    for (const auto& [key, value] : imprint["property"].items()) {
      text += "  " + key + " = " + (value["value"].is_null() ? "(unset)" : value["value"].get<std::string>()) +
              "  (ts " + value["ts"].dump() + ", guid " + value["guid"].dump() + ")\n";
    }
  }
  for (const auto& [name, value] : report["checks"].items())
    text += "check " + name + ": " + (value.get<bool>() ? "ok" : "FAILED") + "\n";
  if (report.contains("payload") && !report["payload"].is_null()) {
    text += "payload:\n" + platform::prettyJsonText(report["payload"]).value_or("") + "\n";
  }
  for (const auto& error : report["errors"]) text += "error: " + error.get<std::string>() + "\n";
  return text;
}

}  // namespace inspect
