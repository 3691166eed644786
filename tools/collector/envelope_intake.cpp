/*
 * Turns one upload into an answer in a fixed order: headers, a non-empty body, the envelope, its
 * package rows, storing, then the imprint. Every failed check returns 400 before anything is
 * stored, a StoreFailure becomes 503, and a stored or already-stored envelope gets 200 with the
 * imprint's bytes. The ReceivedEnvelope handed to the store refers to locals of handle(). That is
 * enough because the store has returned before they go.
 */
#include "tools/collector/envelope_intake.h"

#include <charconv>

#include "platform/foundation/clock.h"
#include "tools/common/envelope_opening.h"

namespace collector {

namespace {

constexpr const char* kThrift = "application/thrift";

// The reason is both the body, with a newline added, and the log summary, so the client and the
// log read the same words.
IntakeAnswer refused(int status, const std::string& reason) { return {status, "text/plain", reason + "\n", reason}; }

// from_chars alone accepts a prefix, so the end must reach the whole text. "12x" fails and "-5"
// passes. A value out of int64_t range sets an error and fails.
bool isWholeNumber(const std::string& text, int64_t& number) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The headers' problem, if any.
std::optional<std::string> checkHeaders(const UploadRequest& request, UploadHeaders& headers) {
  // Presence of all four headers is checked before any value, so a missing header is reported
  // ahead of a malformed one.
  if (!request.msgType) return "missing header Msg-Type";
  if (!request.contentType) return "missing header Content-Type";
  if (!request.sdk) return "missing header X-Larkspur-Sdk";
  if (!request.utc) return "missing header X-Larkspur-UTC";
  if (*request.msgType != "envelope/json") return "Msg-Type is not envelope/json";
  // rfind from position 0 only matches at the start, so this is a prefix test.
  if (request.contentType->rfind("ut/", 0) != 0) return "Content-Type does not begin with ut/";
  if (request.sdk->empty()) return "X-Larkspur-Sdk is empty";
  // headers is filled only after every check passes; on a problem the caller discards it.
  if (!isWholeNumber(*request.utc, headers.clientTimeMs)) return "X-Larkspur-UTC is not a time in milliseconds";
  headers.msgType = *request.msgType;
  headers.contentType = *request.contentType;
  headers.sdk = *request.sdk;
  return std::nullopt;
}

std::string describeRows(const PackageRows& rows) {
  return std::to_string(rows.events.size()) + " events, " + std::to_string(rows.sessions.size()) + " sessions, " +
         std::to_string(rows.pages.size()) + " pages, " + std::to_string(rows.sessionStarts.size()) +
         " session starts, " + std::to_string(rows.errors.size()) + " errors";
}

}  // namespace

IntakeAnswer EnvelopeIntake::handle(const UploadRequest& request) {
  UploadHeaders headers;
  if (auto problem = checkHeaders(request, headers)) return refused(400, *problem);
  if (request.body.empty()) return refused(400, "empty body");

  tools::OpenedEnvelope opened = tools::openEnvelope(platform::Bytes(request.body.begin(), request.body.end()));
  // Only the opener's first problem is answered.
  if (!opened.sound()) return refused(400, opened.problems.front());
  PackageRows rows;
  try {
    // A payload that is not a package is refused like a bad header, so it is never stored.
    rows = readPackage(opened.payload);
  } catch (const NotAPackage& problem) {
    return refused(400, problem.what());
  }

  const auto& envelope = opened.envelope;
  // The received time comes from the collector's clock and is kept beside the client's own time
  // from the headers.
  ReceivedEnvelope received{request.path, static_cast<int64_t>(platform::Clock::millisecondsSince1970()),
                            headers,      envelope,
                            opened.json,  opened.payload["header"],
                            rows};
  // A missing address or guid prints as nothing. The identity goes only into the log summary,
  // never into the body.
  std::string identity = "appkey " + envelope.address().value_or("") + " serial " +
                         std::to_string(envelope.serial_num()) + " guid " + envelope.guid().value_or("");
  std::string outcome;
  try {
    // An already stored envelope still gets 200 and the imprint, so a client that resends after a
    // lost answer is acknowledged.
    outcome =
        store_.add(received) == EnvelopeStore::Outcome::Stored ? "stored " + describeRows(rows) : "already stored";
  } catch (const StoreFailure& failure) {
    // The client sees a general reason; the store's own message goes only into the summary.
    IntakeAnswer answer = refused(503, "the envelope could not be stored");
    answer.summary += ": " + std::string(failure.what());
    return answer;
  }
  auto answers = imprints_.current();
  // /zcfg gets the config answer; every other path, including the channel's, gets the logs answer.
  const platform::Bytes& body = request.path == "/zcfg" ? answers->config : answers->logs;
  return {200, kThrift, std::string(body.begin(), body.end()), identity + ": " + outcome};
}

}  // namespace collector
