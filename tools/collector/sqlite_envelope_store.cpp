/*
 * Stores each received envelope, and the rows derived from it, in one SQLite file. add turns an
 * envelope into statement arguments on the caller's thread and hands it to EnvelopeGroups. On its
 * writer thread, EnvelopeGroups calls writeGroup with groups of up to kLargestGroup envelopes, and
 * calls syncLog before their callers are answered. writeGroup runs one transaction per group with
 * a savepoint per envelope, and insert skips an envelope already stored under its (guid,
 * checksum). A second connection runs passive checkpoints on its own thread every 200 ms until the
 * destructor sets ending_.
 */
#include "tools/collector/sqlite_envelope_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace collector {

using platform::Value;

const char* const kSqliteSchema =
    R"(-- One row per accepted envelope. (guid, checksum) is the envelope's identity: the same
-- envelope sent again, after an answer was lost, is not stored a second time.
CREATE TABLE IF NOT EXISTS envelopes (
  id            INTEGER PRIMARY KEY,
  received_ms   INTEGER NOT NULL,  -- when it arrived, milliseconds since 1970
  path          TEXT NOT NULL,     -- /unify_logs or /zcfg
  msg_type      TEXT NOT NULL,     -- request header Msg-Type
  content_type  TEXT NOT NULL,     -- request header Content-Type: ut/ and the module codes
  sdk           TEXT NOT NULL,     -- request header X-Larkspur-Sdk
  client_ms     INTEGER NOT NULL,  -- request header X-Larkspur-UTC
  version       TEXT NOT NULL,     -- the envelope's fields from here on
  appkey        TEXT NOT NULL,     -- its address: the application key
  signature     TEXT NOT NULL,     -- the installation, 64 hexadecimal digits
  serial_num    INTEGER NOT NULL,
  ts_secs       INTEGER NOT NULL,  -- built at, seconds since 1970
  length        INTEGER NOT NULL,  -- bytes of payload_json
  entity_bytes  INTEGER NOT NULL,  -- bytes of the compressed (and encrypted) entity
  codex         INTEGER NOT NULL,  -- 1 encrypted, 0 compressed only
  guid          TEXT NOT NULL,
  checksum      TEXT NOT NULL,
  header_json   TEXT NOT NULL,     -- the payload's "header"
  payload_json  TEXT NOT NULL,     -- the whole payload, as it arrived
  UNIQUE (guid, checksum)
);
-- The rows of each envelope's "analytics" content; *_json keeps each object whole.
CREATE TABLE IF NOT EXISTS events (
  id            INTEGER PRIMARY KEY,
  envelope_id   INTEGER NOT NULL REFERENCES envelopes(id),
  kind          TEXT NOT NULL,     -- ekv (ordinary event) or gkv (game event)
  session_id    TEXT NOT NULL,
  event_id      TEXT,              -- the event's "id"
  ts            INTEGER,           -- the event's "ts", milliseconds since 1970
  event_json    TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (  -- ended sessions
  id            INTEGER PRIMARY KEY,
  envelope_id   INTEGER NOT NULL REFERENCES envelopes(id),
  session_id    TEXT,
  start_time    INTEGER,           -- milliseconds since 1970
  end_time      INTEGER,
  duration      INTEGER,           -- milliseconds
  page_num      INTEGER,           -- "$page_num"
  session_json  TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS pages (     -- page views of the ended sessions
  id            INTEGER PRIMARY KEY,
  envelope_id   INTEGER NOT NULL REFERENCES envelopes(id),
  session_id    TEXT NOT NULL,
  page_name     TEXT,
  type          INTEGER,           -- 1 logged by the application, 0 automatic
  duration      INTEGER,           -- milliseconds
  ts            INTEGER,           -- began at, milliseconds since 1970
  page_json     TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS session_starts (  -- from session-start envelopes (header "st": "1")
  id            INTEGER PRIMARY KEY,
  envelope_id   INTEGER NOT NULL REFERENCES envelopes(id),
  session_id    TEXT,
  start_time    INTEGER,           -- milliseconds since 1970
  start_json    TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS errors (
  id            INTEGER PRIMARY KEY,
  envelope_id   INTEGER NOT NULL REFERENCES envelopes(id),
  ts            INTEGER,           -- milliseconds since 1970
  error_source  INTEGER,
  context       TEXT,              -- the crash text
  error_json    TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS events_by_envelope ON events(envelope_id);
CREATE INDEX IF NOT EXISTS events_by_session ON events(session_id);
CREATE INDEX IF NOT EXISTS sessions_by_envelope ON sessions(envelope_id);
CREATE INDEX IF NOT EXISTS pages_by_envelope ON pages(envelope_id);
CREATE INDEX IF NOT EXISTS session_starts_by_envelope ON session_starts(envelope_id);
CREATE INDEX IF NOT EXISTS errors_by_envelope ON errors(envelope_id);
-- For the web page: events by their time, the latest envelopes.
CREATE INDEX IF NOT EXISTS events_by_time ON events(ts);
CREATE INDEX IF NOT EXISTS envelopes_by_arrival ON envelopes(received_ms);
)";

namespace {

// A new file reads user_version 0, is set up and is then stamped 1. Any number other than 0 or 1
// refuses the file.
constexpr int kSchemaVersion = 1;
// The most envelopes one transaction takes; more wait for the next one.
constexpr size_t kLargestGroup = 512;
// This is the timeout of the checkpoint thread's wait, so with no shutdown it checkpoints about
// five times a second.
constexpr auto kCheckpointInterval = std::chrono::milliseconds(200);
// Pages of write-ahead log after which the writer checkpoints itself (the checkpoint thread
// falling behind a writer that never pauses), and the size the log file is cut back to.
constexpr int kWriterCheckpointPages = 16384;
constexpr int64_t kLogSizeLimit = 64 * 1024 * 1024;

// An empty optional becomes a null Value, which is bound as SQL NULL.
Value orNull(const std::optional<int64_t>& number) { return number ? Value(*number) : Value(); }
Value orNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }
// Both an absent member and one that integerOf gives no number for are stored as NULL.
Value memberInteger(const Value& object, const char* member) {
  return object.contains(member) ? orNull(integerOf(object[member])) : Value();
}
std::string json(const Value& value) { return value.dump(); }

// On a resend the conflict clause inserts nothing, and insert reads changes() == 0 as
// AlreadyStored.
constexpr const char* kInsertEnvelope =
    "INSERT INTO envelopes (received_ms, path, msg_type, content_type, sdk, client_ms, version, appkey, signature,"
    " serial_num, ts_secs, length, entity_bytes, codex, guid, checksum, header_json, payload_json)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (guid, checksum) DO NOTHING";
// In every row statement the first ? is the envelope id, filled in by insert.
constexpr const char* kInsertEvent =
    "INSERT INTO events (envelope_id, kind, session_id, event_id, ts, event_json) VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertSession =
    "INSERT INTO sessions (envelope_id, session_id, start_time, end_time, duration, page_num, session_json)"
    " VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertPage =
    "INSERT INTO pages (envelope_id, session_id, page_name, type, duration, ts, page_json) VALUES (?, ?, ?, ?, ?, ?, "
    "?)";
constexpr const char* kInsertSessionStart =
    "INSERT INTO session_starts (envelope_id, session_id, start_time, start_json) VALUES (?, ?, ?, ?)";
constexpr const char* kInsertError =
    "INSERT INTO errors (envelope_id, ts, error_source, context, error_json) VALUES (?, ?, ?, ?, ?)";

}  // namespace

SqliteEnvelopeStore::SqliteEnvelopeStore(const std::filesystem::path& file)
    : database_(file.string()), checkpointer_(file.string()) {
  if (!database_.open()) throw StoreFailure("cannot open the database " + file.string());
  database_.setMaxBusyRetryTimeInterval(5.0);
  database_.setShouldCacheStatements(true);
  auto versionRows = database_.executeQuery("PRAGMA user_version");
  // -1 marks a query that failed or returned no row, and is turned into a StoreFailure below.
  int version = versionRows && versionRows->next() ? versionRows->intForColumnIndex(0) : -1;
  if (versionRows) versionRows->close();
  if (version < 0)
    throw StoreFailure("cannot read the database " + file.string() + ": " + database_.lastErrorMessage());
  if (version != 0 && version != kSchemaVersion) {
    throw StoreFailure(file.string() + " holds schema " + std::to_string(version) + "; this collector knows schema " +
                       std::to_string(kSchemaVersion));
  }
  bool ready =
      database_.executeStatements("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;") &&
      database_.executeStatements("PRAGMA wal_autocheckpoint=" + std::to_string(kWriterCheckpointPages) +
                                  "; PRAGMA journal_size_limit=" + std::to_string(kLogSizeLimit)) &&
      database_.executeStatements(kSqliteSchema) &&
      database_.executeStatements("PRAGMA user_version=" + std::to_string(kSchemaVersion));
  if (!ready) throw StoreFailure("cannot set up " + file.string() + ": " + database_.lastErrorMessage());
  // A connection of its own for the checkpoint thread, because database_ is used only by the
  // writer.
  if (!checkpointer_.open() || !checkpointer_.executeStatements("PRAGMA synchronous=FULL")) {
    throw StoreFailure("cannot open the database " + file.string() + " for checkpoints");
  }
  // The write-ahead log exists from the first write on (user_version above); SQLite keeps it
  // until its last connection closes.
  logFile_ = ::open((file.string() + "-wal").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (logFile_ < 0) throw StoreFailure("cannot open the write-ahead log of " + file.string());
  // Started only after both connections are ready; its loop runs until the destructor sets
  // ending_.
  checkpointThread_ = std::thread([this] { checkpoints(); });
  // Made last, so that every member writeGroup and syncLog use already exists. The size argument
  // of the group callback is not used.
  groups_.emplace([this](const std::vector<GroupEntry*>& group, size_t) { writeGroup(group); }, kLargestGroup, 1,
                  [this] { syncLog(); });
}

// Throws StoreFailure with the system's error text when fdatasync fails.
void SqliteEnvelopeStore::syncLog() {
  // Commits do not wait for the disk (synchronous=NORMAL); this makes every frame committed so
  // far durable, the commit records included, before their envelopes are answered: what
  // synchronous=FULL does in each commit, done once for all the groups committed meanwhile.
  if (::fdatasync(logFile_) != 0) {
    throw StoreFailure(std::string("cannot sync the write-ahead log: ") + std::strerror(errno));
  }
}

// The order matters. groups_ ends first, so no writeGroup or syncLog call can still use database_
// or logFile_. Only then is the log's descriptor closed and the checkpoint thread stopped.
SqliteEnvelopeStore::~SqliteEnvelopeStore() {
  groups_.reset();
  if (logFile_ >= 0) ::close(logFile_);
  {
    std::lock_guard lock(checkpointMutex_);
    ending_ = true;
  }
  checkpointWake_.notify_all();
  checkpointThread_.join();
}

// The predicate wait returns true only once ending_ is set, so each timeout without it runs one
// checkpoint. The mutex is released during the checkpoint, so the destructor can set ending_
// without waiting for it.
void SqliteEnvelopeStore::checkpoints() {
  std::unique_lock lock(checkpointMutex_);
  while (!checkpointWake_.wait_for(lock, kCheckpointInterval, [this] { return ending_; })) {
    lock.unlock();
    // Passive: copies what it can without waiting for the writer or readers, and never blocks
    // them. A failure (a busy database) is tried again at the next turn.
    sqlite3_wal_checkpoint_v2(checkpointer_.sqliteHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
  }
}

// Turns a failed statement into a StoreFailure, which writeGroup catches per envelope.
void SqliteEnvelopeStore::run(const std::string& sql, const std::vector<Value>& arguments) {
  if (!database_.executeUpdate(sql, arguments)) throw StoreFailure(database_.lastErrorMessage());
}

EnvelopeStore::Outcome SqliteEnvelopeStore::add(const ReceivedEnvelope& received) {
  // The rows' values (JSON texts among them) are made here, on the request's thread, so that
  // the writer, which every envelope waits for, only runs the statements.
  PreparedEnvelope prepared = prepare(received);
  // prepared lives on this thread's stack; this relies on groups_->add returning only after the
  // writer has used it.
  return groups_->add(received, &prepared);
}

void SqliteEnvelopeStore::writeGroup(const std::vector<GroupEntry*>& group) {
  // Sets a reason only where an entry has none, so an envelope that failed in its own savepoint
  // keeps its own reason.
  auto failAll = [&](const std::string& reason) {
    for (GroupEntry* entry : group) {
      if (!entry->failure) entry->failure = reason;
    }
  };
  // IMMEDIATE: a database held by another writer fails here, before any work.
  if (!database_.executeStatements("BEGIN IMMEDIATE")) {
    failAll(database_.lastErrorMessage());
    return;
  }
  // Each envelope gets its own savepoint. If the second of three envelopes fails on an event row,
  // ROLLBACK TO undoes only its rows and RELEASE closes the savepoint; envelopes one and three are
  // still committed.
  for (GroupEntry* entry : group) {
    try {
      run("SAVEPOINT envelope");
      entry->outcome = insert(*std::any_cast<PreparedEnvelope*>(entry->prepared));
      run("RELEASE envelope");
    } catch (const StoreFailure& failure) {
      entry->failure = failure.what();
      database_.executeStatements("ROLLBACK TO envelope; RELEASE envelope");
    }
  }
  // If COMMIT fails, every entry without its own failure gets the commit's reason and the
  // transaction is rolled back, so nothing of the group is stored.
  if (!database_.executeStatements("COMMIT")) {
    failAll(database_.lastErrorMessage());
    database_.executeStatements("ROLLBACK");
  }
}

// Takes prepared by non-const reference because it writes the new envelope id into each row's
// first argument.
EnvelopeStore::Outcome SqliteEnvelopeStore::insert(PreparedEnvelope& prepared) {
  run(kInsertEnvelope, prepared.envelope);
  // A resent envelope stops here, before its child rows, so it adds no duplicate events, sessions,
  // pages or errors.
  if (database_.changes() == 0) return Outcome::AlreadyStored;
  int64_t envelopeId = database_.lastInsertRowId();
  for (auto& [sql, arguments] : prepared.rows) {
    arguments.front() = envelopeId;
    run(sql, arguments);
  }
  return Outcome::Stored;
}

// Values are in the column order of kInsertEnvelope. A missing text field is stored as "", and a
// missing entity counts as 0 bytes.
SqliteEnvelopeStore::PreparedEnvelope SqliteEnvelopeStore::prepare(const ReceivedEnvelope& received) {
  const auto& envelope = received.envelope;
  PreparedEnvelope prepared;
  prepared.envelope = {received.receivedMs,
                       received.path,
                       received.headers.msgType,
                       received.headers.contentType,
                       received.headers.sdk,
                       received.headers.clientTimeMs,
                       envelope.version().value_or(""),
                       envelope.address().value_or(""),
                       envelope.signature().value_or(""),
                       envelope.serial_num(),
                       envelope.ts_secs(),
                       envelope.length(),
                       envelope.entity().value_or(platform::Bytes{}).size(),
                       envelope.codex(),
                       envelope.guid().value_or(""),
                       envelope.checksum().value_or(""),
                       json(received.payloadHeader),
                       received.payloadJson};
  const PackageRows& rows = received.rows;
  // The first argument of each row is its envelope's id, known once the envelope is inserted.
  for (const auto& row : rows.events) {
    // The event's "id" becomes NULL when textOf finds no text, and "ts" becomes NULL when it is
    // not an integer.
    prepared.rows.push_back({kInsertEvent,
                             {Value(), row.kind, row.sessionId, orNull(textOf(row.event, "id")),
                              memberInteger(row.event, "ts"), json(row.event)}});
  }
  for (const auto& row : rows.sessions) {
    const Value& session = row.session;
    // A session's own "id" is read here, unlike events and pages, which take sessionId from the
    // derived row.
    prepared.rows.push_back({kInsertSession,
                             {Value(), orNull(textOf(session, "id")), memberInteger(session, "start_time"),
                              memberInteger(session, "end_time"), memberInteger(session, "duration"),
                              memberInteger(session, "$page_num"), json(session)}});
  }
  for (const auto& row : rows.pages) {
    // Page rows carry the sessionId of their row, not a member of the page object.
    prepared.rows.push_back(
        {kInsertPage,
         {Value(), row.sessionId, orNull(textOf(row.page, "page_name")), memberInteger(row.page, "type"),
          memberInteger(row.page, "duration"), memberInteger(row.page, "ts"), json(row.page)}});
  }
  for (const auto& row : rows.sessionStarts) {
    prepared.rows.push_back(
        {kInsertSessionStart,
         {Value(), orNull(textOf(row.session, "id")), memberInteger(row.session, "start_time"), json(row.session)}});
  }
  for (const auto& row : rows.errors) {
    // The error's context text is copied to its own column, next to the whole object in
    // error_json.
    prepared.rows.push_back({kInsertError,
                             {Value(), memberInteger(row.error, "ts"), memberInteger(row.error, "error_source"),
                              orNull(textOf(row.error, "context")), json(row.error)}});
  }
  return prepared;
}

}  // namespace collector
