/*
 * Builds one JSON report for an envelope or a server response file, and renders any such report as
 * text. envelopeReport leaves opening, checking and payload extraction to tools::openEnvelope and
 * only lays out its fields, checks and problems. responseReport decodes and validates the response
 * itself through decode, and then checks the imprint checksum. describeReport reads only the keys
 * these two produce and skips "payload" when it is absent, as it is for a response.
 */
#include "tools/inspect/envelope_report.h"

#include <ctime>

#include "analytics/envelope/lk_envelope_crypto.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_response.h"
#include "platform/foundation/json.h"
#include "tools/common/envelope_opening.h"

namespace inspect {

using platform::Bytes;
using platform::Value;

namespace {

// Formats Unix seconds as UTC ISO 8601; for example, 0 gives "1970-01-01T00:00:00Z".
std::string isoTime(int64_t seconds) {
  time_t time = static_cast<time_t>(seconds);
  tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// An absent text becomes JSON null, so the report can tell "unset" apart from an empty string.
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
  // Validation runs even after a decoding failure, so a partly read record can add a second error.
  try {
    record.validate();
  } catch (const larkspur::LKTException& error) {
    // Only the reason is kept here, while decoding errors also carry the exception name.
    errors.push_back(error.reason());
  }
  return record;
}

Value imprintValue(const larkspur::LKTImprint& imprint) {
  // Stays an empty object when the imprint has no properties, so describeReport can always iterate
  // it.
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
  tools::OpenedEnvelope opened = tools::openEnvelope(bytes);
  const auto& envelope = opened.envelope;
  // Signature and guid fall back to an empty string, not null, and entity_bytes is 0 when there is
  // no entity; time is ts_secs in readable form.
  Value fields{{"version", optionalText(envelope.version())},
               {"address", optionalText(envelope.address())},
               {"signature", envelope.signature().value_or("")},
               {"serial_num", envelope.serial_num()},
               {"ts_secs", envelope.ts_secs()},
               {"time", isoTime(envelope.ts_secs())},
               {"length", envelope.length()},
               {"entity_bytes", envelope.entity().value_or(Bytes{}).size()},
               {"guid", envelope.guid().value_or("")},
               {"checksum", optionalText(envelope.checksum())},
               {"codex", envelope.codex()}};
  // Any entry in errors makes the inspector exit with status 1.
  return Value{{"kind", "envelope"},
               {"fields", fields},
               {"checks", opened.checks},
               {"payload", opened.payload},
               {"errors", Value(opened.problems)}};
}

Value responseReport(const Bytes& bytes) {
  Value errors = Value::array();
  auto response = decode<larkspur::LKTResponse>(bytes, errors);
  Value fields{{"resp_code", response.resp_code()}, {"msg", optionalText(response.msg())}};
  Value checks = Value::object();
  if (response.imprint()) {
    fields["imprint"] = imprintValue(*response.imprint());
    checks["imprintChecksumValid"] = larkspur::validateImprintChecksum(&*response.imprint());
    // A checksum mismatch counts as an error, so the file is reported as damaged even when it
    // decodes cleanly.
    if (!checks["imprintChecksumValid"].get<bool>()) errors.push_back("the imprint checksum does not match");
  }
  return Value{{"kind", "response"}, {"fields", fields}, {"checks", checks}, {"errors", errors}};
}

std::string describeReport(const Value& report) {
  std::string text;
  for (const auto& [name, value] : report["fields"].items()) {
    if (name == "imprint") continue;
    // Strings are printed without JSON quotes, and numbers and nulls are printed as JSON, so a
    // missing version shows as null.
    text += name + ": " + (value.is_string() ? value.get<std::string>() : value.dump()) + "\n";
  }
  if (report["fields"].contains("imprint")) {
    const auto& imprint = report["fields"]["imprint"];
    text += "imprint: version " + imprint["version"].dump() + ", checksum " +
            (imprint["checksumValid"].get<bool>() ? "valid" : "INVALID") + "\n";
    for (const auto& [key, value] : imprint["property"].items()) {
      // A property whose value is null is shown as "(unset)", because get<std::string> cannot read
      // null.
      text += "  " + key + " = " + (value["value"].is_null() ? "(unset)" : value["value"].get<std::string>()) +
              "  (ts " + value["ts"].dump() + ", guid " + value["guid"].dump() + ")\n";
    }
  }
  for (const auto& [name, value] : report["checks"].items())
    text += "check " + name + ": " + (value.get<bool>() ? "ok" : "FAILED") + "\n";
  // Response reports have no payload key, and an envelope whose payload could not be obtained has
  // null, so both skip this section.
  if (report.contains("payload") && !report["payload"].is_null()) {
    text += "payload:\n" + platform::prettyJsonText(report["payload"]).value_or("") + "\n";
  }
  for (const auto& error : report["errors"]) text += "error: " + error.get<std::string>() + "\n";
  return text;
}

}  // namespace inspect
