/*
 * Serves the two remote-configuration endpoints. /v1/fetch answers with a configuration document
 * that fetchAnswerOf builds from remote-config.json, and /ablog checks a list of exposure reports
 * and inserts them into ab_exposures in one transaction. The constructor must run first: it writes
 * a default file when there is none, builds the first answer (throwing when the file is invalid)
 * and sets up the exposures table. currentAnswer rebuilds the shared answer under fileMutex_ only
 * when the file's stamp changes, so most fetches share one string. exposures does all its database
 * work under databaseMutex_.
 */
#include "tools/collector/remote_config_routes.h"

#include <chrono>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "tools/collector/collector_server.h"
#include "tools/collector/envelope_store.h"

namespace collector {

using platform::Value;

// Run at every construction; IF NOT EXISTS leaves an existing table and index as they are. The
// UNIQUE constraint is what the insert's ON CONFLICT DO NOTHING relies on to skip a report that is
// sent again.
const char* const kExposureSchema =
    R"(-- One row per exposure report of POST /ablog: the host read a value of an experiment.
CREATE TABLE IF NOT EXISTS ab_exposures (
  id            INTEGER PRIMARY KEY,
  received_ms   INTEGER NOT NULL,  -- when it arrived, milliseconds since 1970
  client_ts     INTEGER,           -- "clientTs": when the value was read, milliseconds since 1970
  appkey        TEXT,
  lkid          TEXT,              -- the device id the server gave the installation
  exp_id        INTEGER NOT NULL,  -- "expId"
  group_id      INTEGER NOT NULL,  -- "groupId"
  key           TEXT NOT NULL,
  value_json    TEXT NOT NULL,     -- "value", as JSON
  report_json   TEXT NOT NULL,     -- the report, as it arrived
  UNIQUE (appkey, lkid, exp_id, group_id, key, client_ts)  -- a report sent again is kept once
);
CREATE INDEX IF NOT EXISTS ab_exposures_by_experiment ON ab_exposures(exp_id, group_id);
)";

// Written only when the data folder has no remote-config.json. An empty "cc" passes fetchAnswerOf,
// which then adds "ts" from the file's modification time.
const char* const kDefaultRemoteConfigFile = R"({
  "cc": []
}
)";

const char* const kRemoteConfigHelp = R"(
REMOTE CONFIGURATION
  POST /v1/fetch    the library's request for its configuration (a JSON object of facts: appkey,
                    lkid, appVersion, ...); answered 200 with the configuration document of
                    remote-config.json, Content-Type application/json
  POST /ablog       a JSON list of exposure reports, each {"key": K, "value": V, "expId": E,
                    "groupId": G, "clientTs": MS, "appkey": A, "lkid": L}; answered 200 once
                    all of them are committed to the table ab_exposures of collector.db in the
                    data folder (with --store clickhouse://... too; a report already stored is
                    stored once), 400 with the reason for anything else (nothing is stored), 503
                    when the database fails
  remote-config.json in the data folder (written with {"cc": []} when missing) is re-read
  whenever it changes; a file that does not read keeps the last good configuration in force and
  says why in the log. It is the answer itself:
    {"ts": 1700000000, "cc": [{"k": "color", "v": "blue"},
                              {"k": "button", "v": "round", "e": 12, "g": 3}]}
  "cc" lists the entries: "k" a key, "v" its value (any JSON value but null), and for an
  experiment's entry both "e" (the experiment) and "g" (its group), numbers; reading such a
  value makes the library report an exposure. "ts" identifies the configuration (default: the
  file's modification time in seconds); the library reports exposures under it.
  Exposures per experiment and group:
    sqlite3 collector.db 'SELECT exp_id, group_id, COUNT(*) FROM ab_exposures GROUP BY 1, 2'
)";

namespace {

// Bounds one /ablog request. A list of 0 reports and a list of 1001 reports are both refused with
// 400 before the database is touched.
constexpr size_t kMaxReportsPerRequest = 1000;

// Used by fetchAnswerOf and the constructor; [[noreturn]] lets each failed check end the caller's
// path with no further code.
[[noreturn]] void refuse(const std::string& reason) { throw RemoteConfigFileError(reason); }

// Wall-clock time taken once per /ablog request, so every report of one request gets the same
// received_ms.
int64_t nowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The reason is sent to the client as the body, with a newline, and is also kept as the answer's
// summary text.
IntakeAnswer refused(const std::string& reason) { return {400, "text/plain", reason + "\n", reason}; }

// Why an exposure report cannot be stored; nothing when it can.
std::optional<std::string> reportProblem(const Value& report) {
  // Checks types only. "value" is not checked, so whatever it holds is stored as its JSON text.
  if (!report.is_object()) return "a report is not a JSON object";
  const Value& key = platform::memberOf(report, "key");
  // The key must be a non-empty string; "" is refused like a missing key.
  if (!key.is_string() || key.get<std::string>().empty()) return "a report has no \"key\"";
  for (const char* number : {"expId", "groupId"}) {
    if (!platform::memberOf(report, number).is_number())
      return std::string("a report's \"") + number + "\" is not a number";
  }
  const Value& clientTs = platform::memberOf(report, "clientTs");
  // clientTs, appkey and lkid may be absent or null, and are then bound as NULL. Any other
  // non-matching type refuses the report.
  if (!clientTs.is_null() && !clientTs.is_number()) return "a report's \"clientTs\" is not a number";
  for (const char* text : {"appkey", "lkid"}) {
    const Value& member = platform::memberOf(report, text);
    if (!member.is_null() && !member.is_string()) return std::string("a report's \"") + text + "\" is not a text";
  }
  return std::nullopt;
}

}  // namespace

// Checks every entry before it changes anything, and throws on the first problem found. On success
// the answer is the file's object written out again. "ts" is added from modifiedSeconds only when
// the file has none: {"cc": []} modified at second 1700000000 comes out carrying "ts": 1700000000.
std::string fetchAnswerOf(const std::string& fileText, int64_t modifiedSeconds) {
  auto parsed = platform::parseJson(fileText);
  if (!parsed || !parsed->is_object()) refuse("the file is not a JSON object");
  Value document = std::move(*parsed);
  const Value& entries = platform::memberOf(document, "cc");
  if (!entries.is_array()) refuse("\"cc\" is not a list");
  for (size_t i = 0; i < entries.size(); ++i) {
    const Value& entry = entries[i];
    // Positions are counted from 1 in the message, so the third entry is reported as "entry 3 of
    // "cc"".
    std::string where = "entry " + std::to_string(i + 1) + " of \"cc\"";
    if (!entry.is_object()) refuse(where + " is not an object");
    const Value& key = platform::memberOf(entry, "k");
    if (!key.is_string() || key.get<std::string>().empty()) refuse(where + " has no text \"k\"");
    // A missing "v" and an explicit null both read as null here, so null cannot be configured as a
    // value.
    if (platform::memberOf(entry, "v").is_null()) refuse(where + " has no \"v\"");
    // contains tests only for presence. An entry with "e": null has both members present, so it
    // reaches the number check below and is refused there.
    bool experiment = entry.contains("e"), group = entry.contains("g");
    if (experiment != group) refuse(where + " has one of \"e\" and \"g\" without the other");
    if (experiment && !(entry["e"].is_number() && entry["g"].is_number())) {
      refuse(where + ": \"e\" and \"g\" are numbers");
    }
  }
  // A "ts" written in the file wins over the modification time; only a missing one is filled in.
  if (!document.contains("ts")) {
    document["ts"] = modifiedSeconds;
  } else if (!document["ts"].is_number()) {
    refuse("\"ts\" is not a number");
  }
  // jsonText can fail even for a parsed document; that case is refused like any other bad file.
  auto text = platform::jsonText(document);
  if (!text) refuse("the file holds what JSON cannot carry");
  return *text;
}

// The file is handled before the database, so an invalid configuration stops construction before
// the database is opened.
RemoteConfigRoutes::RemoteConfigRoutes(const std::filesystem::path& dataFolder,
                                       const std::filesystem::path& databaseFile)
    : file_(dataFolder / "remote-config.json"), database_(databaseFile.string()) {
  // exists is tested first, so an existing file is never overwritten with the default.
  if (!std::filesystem::exists(file_) && !platform::writeFileAtomically(file_, kDefaultRemoteConfigFile)) {
    refuse("cannot write " + file_.string());
  }
  // The stamp is taken before the text is read. A write that lands between the two leaves stamp_
  // older than the content read, so the next currentAnswer reads the file again instead of missing
  // the change.
  auto stamp = FileStamp::of(file_);
  auto text = platform::readWholeFile(file_);
  if (!stamp || !text) refuse("cannot read " + file_.string());
  try {
    // Prefixes the error with the file's path so the message says which file failed.
    answer_ = std::make_shared<const std::string>(fetchAnswerOf(*text, stamp->modified.tv_sec));
  } catch (const RemoteConfigFileError& error) {
    refuse(file_.string() + ": " + error.what());
  }
  stamp_ = *stamp;

  if (!database_.open()) throw StoreFailure("cannot open the database " + databaseFile.string());
  // A locked database is retried for an interval of 5.0 instead of failing at once.
  database_.setMaxBusyRetryTimeInterval(5.0);
  database_.setShouldCacheStatements(true);
  // synchronous=FULL makes each commit reach the disk before COMMIT returns, which /ablog's 200
  // depends on.
  if (!database_.executeStatements("PRAGMA synchronous=FULL;") || !database_.executeStatements(kExposureSchema)) {
    throw StoreFailure("cannot set up the exposures in " + databaseFile.string() + ": " + database_.lastErrorMessage());
  }
}

// The routes capture this, so this object must outlive the server's use of them.
void RemoteConfigRoutes::addTo(CollectorServer& server) {
  server.addPostRoute("/v1/fetch", [this](const std::string& body) { return fetch(body); });
  server.addPostRoute("/ablog", [this](const std::string& body) { return exposures(body); });
}

// Returns a shared pointer, so a fetch keeps its string alive even while another thread replaces
// answer_.
std::shared_ptr<const std::string> RemoteConfigRoutes::currentAnswer() {
  std::lock_guard lock(fileMutex_);
  auto stamp = FileStamp::of(file_);
  // If the stamp cannot be taken (for example, the file was removed), the current answer is kept
  // and nothing is logged.
  if (stamp && !(*stamp == stamp_)) {
    // Whatever happens, this version of the file is not read again.
    stamp_ = *stamp;
    // Failures are only logged. A bad edit therefore logs one error, and fetches keep getting the
    // previous answer until the file changes again.
    try {
      auto text = platform::readWholeFile(file_);
      if (!text) refuse("cannot read it");
      answer_ = std::make_shared<const std::string>(fetchAnswerOf(*text, stamp->modified.tv_sec));
      platform::logf(platform::LogLevel::Info, "remote configuration from %s", file_.c_str());
    } catch (const RemoteConfigFileError& error) {
      platform::logf(platform::LogLevel::Error, "remote configuration %s not used, the last good one stays: %s",
                     file_.c_str(), error.what());
    }
  }
  return answer_;
}

// The request must be a JSON object, but only "appkey" is used, and only for the summary; every
// client gets the same document.
IntakeAnswer RemoteConfigRoutes::fetch(const std::string& body) {
  auto request = platform::parseJson(body);
  if (!request || !request->is_object()) return refused("the body is not a JSON object");
  auto answer = currentAnswer();
  std::string appkey = platform::stringAt(*request, "appkey").value_or("(no appkey)");
  return {200, "application/json", *answer, "configuration for " + appkey};
}

// All reports are checked before any write, so one bad report refuses the whole request and none
// is stored. "stored" counts only rows actually inserted: sending the same three reports twice
// gives {"stored":3}, then {"stored":0}, both with status 200.
IntakeAnswer RemoteConfigRoutes::exposures(const std::string& body) {
  auto reports = platform::parseJson(body);
  if (!reports || !reports->is_array()) return refused("the body is not a JSON list");
  if (reports->empty() || reports->size() > kMaxReportsPerRequest) {
    return refused("a request carries 1 to " + std::to_string(kMaxReportsPerRequest) + " reports");
  }
  for (const auto& report : *reports) {
    if (auto problem = reportProblem(report)) return refused(*problem);
  }
  int64_t received = nowMilliseconds();
  int stored = 0;
  // The lock is taken after parsing and checking, so those steps run in parallel across requests.
  std::lock_guard lock(databaseMutex_);
  bool committed = database_.beginTransaction();
  for (const auto& report : *reports) {
    // Once an insert fails, no further statement is run and the request falls through to the 503
    // path.
    if (!committed) break;
    // A member that is absent reads as null and is bound as NULL.
    auto member = [&](const char* name) { return platform::memberOf(report, name); };
    committed = database_.executeUpdate(
        "INSERT INTO ab_exposures (received_ms, client_ts, appkey, lkid, exp_id, group_id, key, value_json,"
        " report_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
        {received, member("clientTs"), member("appkey"), member("lkid"), member("expId"), member("groupId"),
         member("key"), member("value").dump(), report.dump()});
    // changes() is 1 for a new row and 0 for one skipped by the UNIQUE conflict.
    stored += database_.changes();
  }
  if (committed) committed = database_.commit();
  if (!committed) {
    std::string reason = database_.lastErrorMessage();
    // The transaction is rolled back only if it is still open; the failure always answers 503 with
    // a generic body, and the database's message goes into the summary.
    if (database_.inTransaction()) database_.rollback();
    return {503, "text/plain", "the exposures could not be stored\n", "exposures not stored: " + reason};
  }
  std::string summary = std::to_string(stored) + " of " + std::to_string(reports->size()) + " exposures stored";
  return {200, "application/json", R"({"stored":)" + std::to_string(stored) + "}", summary};
}

}  // namespace collector
