/*
 * Wraps one SQLite connection: open and close manage the handle, and every execute call funnels
 * into update or query, which share prepare, bind and the statement cache. The executing_ flag
 * refuses a new call while one is running on this connection. query returns a result set
 * registered in openResultSets_, and close detaches and closes those sets and the cached
 * statements before closing the handle. With caching on, statements are kept per SQL text and
 * handed out again only when not in use. A busy handler retries with random sleeps until
 * maxBusyRetry_ seconds have passed since the first busy callback.
 */
#include "analytics/remoteconfig/lk_remote_config_database.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"

namespace larkspur {

using platform::Value;

namespace {

// Bridges sqlite3_busy_handler to the member; the context is the database registered in
// setMaxBusyRetryTimeInterval, and the destructor closes the handle first.
int busyCallback(void* context, int count) { return static_cast<LKRemoteConfigDatabase*>(context)->busyHandler(count); }

// Strings appear without JSON quotes in trace lines; every other value appears as its JSON dump.
std::string describe(const Value& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

}  // namespace

// A library built without thread safety only gets a log line here; openWithFlags is what then
// refuses to open.
LKRemoteConfigDatabase::LKRemoteConfigDatabase(std::optional<std::string> path) : path_(std::move(path)) {
  if (!isSQLiteThreadSafe()) {
    write("The SQLite library is not built thread-safe; the remote configuration database is refused");
  }
}

LKRemoteConfigDatabase::~LKRemoteConfigDatabase() { close(); }

std::shared_ptr<LKRemoteConfigDatabase> LKRemoteConfigDatabase::databaseWithPath(std::optional<std::string> path) {
  return std::make_shared<LKRemoteConfigDatabase>(std::move(path));
}

// Computed once from the version text. A ".0" is appended when there are fewer than two dots, the
// dots are removed and the digits are read as hexadecimal: "2.7.5" becomes "275", which is 0x275 =
// 629, and "2.7" would become "270" = 624.
uint32_t LKRemoteConfigDatabase::LKRemoteConfigDBVersion() {
  static const uint32_t version = [] {
    std::string text = LKRemoteConfigDBUserVersion();
    if (std::count(text.begin(), text.end(), '.') < 2) text += ".0";
    text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  }();
  return version;
}

void LKRemoteConfigDatabase::write(const std::string& line) const {
  if (logsErrors) platform::logMessage(platform::LogLevel::Error, line);
}

void LKRemoteConfigDatabase::trace(const std::string& line) const {
  if (traceExecution) platform::logMessage(platform::LogLevel::Info, line);
}

bool LKRemoteConfigDatabase::open() { return openWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); }

// Opening an open database succeeds without reopening, and a handle left over while not open is
// closed first. Without a path the database lives in ":memory:".
bool LKRemoteConfigDatabase::openWithFlags(int flags, const std::optional<std::string>& vfs) {
  if (open_) return true;
  if (!isSQLiteThreadSafe()) return false;
  if (db_) close();
  std::string path = path_ ? *path_ : ":memory:";
  int code = sqlite3_open_v2(path.c_str(), &db_, flags, vfs ? vfs->c_str() : nullptr);
  if (code != SQLITE_OK) {
    write("error opening!: " + std::to_string(code));
    // sqlite3_open_v2 can hand back a handle even when it fails, and that handle still has to be
    // closed.
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // Setting the interval before opening only stores it, so the busy handler is attached to the new
  // handle here.
  if (maxBusyRetry_ > 0) setMaxBusyRetryTimeInterval(maxBusyRetry_);
  open_ = true;
  return true;
}

// Cached statements and result sets are finalized before the handle, because sqlite3_close answers
// SQLITE_BUSY while statements remain.
bool LKRemoteConfigDatabase::close() {
  clearCachedStatements();
  // The loop runs over a copy, so any erasure from openResultSets_ while a set closes cannot
  // invalidate the iteration.
  for (auto* resultSet : std::set<LKRemoteConfigResultSet*>(openResultSets_)) {
    resultSet->detachFromDatabase();
    resultSet->close();
  }
  openResultSets_.clear();
  // With no handle there is nothing to close, and the call still succeeds.
  if (!db_) {
    open_ = false;
    return true;
  }
  int code = sqlite3_close(db_);
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    // Statements owned by neither the cache nor a result set are finalized one by one, and the
    // close is then tried once more.
    while (sqlite3_stmt* leaked = sqlite3_next_stmt(db_, nullptr)) {
      write("Closing leaked statement");
      sqlite3_finalize(leaked);
    }
    code = sqlite3_close(db_);
  }
  if (code != SQLITE_OK) write("error closing!: " + std::to_string(code));
  db_ = nullptr;
  open_ = false;
  // Always answers true: a failed close is only logged, and the handle is dropped either way.
  return true;
}

bool LKRemoteConfigDatabase::goodConnection() {
  if (!open_) return false;
  // The connection counts as good when a trivial query against sqlite_master can be prepared; its
  // result is closed at once.
  auto rows = executeQuery("select name from sqlite_master where type='table'");
  if (!rows) return false;
  rows->close();
  return true;
}

bool LKRemoteConfigDatabase::databaseExists() {
  if (open_) return true;
  write("The LKRemoteConfigDatabase " + path_.value_or(":memory:") + " is not open.");
  return false;
}

// The first callback (count 0) records the start and asks SQLite to retry at once. Later callbacks
// sleep 50 to 99 ms at random and return 0 once maxBusyRetry_ seconds have passed since that
// start, after which the statement gets SQLITE_BUSY. With the default of 2.0 seconds that is
// roughly 20 to 40 sleeps.
int LKRemoteConfigDatabase::busyHandler(int count) {
  if (count == 0) {
    busyStart_ = platform::Clock::monotonicSeconds();
    return 1;
  }
  if (platform::Clock::monotonicSeconds() - busyStart_ >= maxBusyRetry_) return 0;
  static thread_local std::mt19937 random(std::random_device{}());
  int requested = 50 + static_cast<int>(random() % 50);
  int slept = sqlite3_sleep(requested);
  if (slept != requested) {
    write("WARNING: Requested sleep of " + std::to_string(requested) + " milliseconds, but SQLite returned " +
          std::to_string(slept) + ". Maybe SQLite wasn't built with HAVE_USLEEP=1?");
  }
  return 1;
}

void LKRemoteConfigDatabase::setMaxBusyRetryTimeInterval(double seconds) {
  maxBusyRetry_ = seconds;
  if (!db_) return;
  // A positive interval installs the handler; zero or less removes it, so a busy database fails at
  // once.
  if (seconds > 0) {
    sqlite3_busy_handler(db_, busyCallback, this);
  } else {
    sqlite3_busy_handler(db_, nullptr, nullptr);
  }
}

// Kept only to log that it no longer applies, and it always answers -1.
int LKRemoteConfigDatabase::busyRetryTimeout() {
  write(std::string(__func__) + ":" + std::to_string(__LINE__));
  write("LKRemoteConfigDB: busyRetryTimeout no longer works, please use maxBusyRetryTimeInterval");
  return -1;
}

void LKRemoteConfigDatabase::setBusyRetryTimeout(int) {
  write(std::string(__func__) + ":" + std::to_string(__LINE__));
  write("LKRemoteConfigDB: setBusyRetryTimeout does nothing, please use setMaxBusyRetryTimeInterval:");
}

void LKRemoteConfigDatabase::setShouldCacheStatements(bool cache) {
  shouldCache_ = cache;
  if (!cache) clearCachedStatements();
}

// Several statements can be cached under one SQL text. Only one that no open result set is using
// is handed out, so nested queries of the same text each get their own.
std::shared_ptr<LKRemoteConfigStatement> LKRemoteConfigDatabase::cachedStatementForQuery(const std::string& query) {
  auto found = cachedStatements_.find(query);
  if (found == cachedStatements_.end()) return nullptr;
  for (auto& statement : found->second) {
    if (!statement->inUse) return statement;
  }
  return nullptr;
}

void LKRemoteConfigDatabase::setCachedStatement(const std::shared_ptr<LKRemoteConfigStatement>& statement,
                                                const std::string& query) {
  if (!statement) return;
  statement->query = query;
  cachedStatements_[query].push_back(statement);
}

void LKRemoteConfigDatabase::clearCachedStatements() {
  for (auto& [query, statements] : cachedStatements_) {
    for (auto& statement : statements) statement->close();
  }
  cachedStatements_.clear();
}

// Without a date format nothing is parsed. Otherwise the text is read with strptime as GMT and
// converted with timegm, and text after the matched part is not checked.
std::optional<double> LKRemoteConfigDatabase::dateFromString(const std::string& text) const {
  if (!dateFormat_) return std::nullopt;
  tm parts{};
  const char* end = strptime(text.c_str(), dateFormat_->c_str(), &parts);
  if (!end) return std::nullopt;
  return static_cast<double>(timegm(&parts));
}

// Without a set format, dates are written as "%Y-%m-%d %H:%M:%S" in GMT. The cast drops fractions
// of a second. A result longer than the 128-byte buffer comes out empty, because strftime then
// returns 0.
std::string LKRemoteConfigDatabase::stringFromDate(double secondsSince1970) const {
  time_t seconds = static_cast<time_t>(secondsSince1970);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[128];
  std::string format = dateFormat_.value_or("%Y-%m-%d %H:%M:%S");
  // The format is the caller's own date format by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  size_t length = std::strftime(text, sizeof(text), format.c_str(), &parts);
#pragma GCC diagnostic pop
  return std::string(text, length);
}

std::string LKRemoteConfigDatabase::lastErrorMessage() const { return db_ ? sqlite3_errmsg(db_) : "not open"; }
int LKRemoteConfigDatabase::lastErrorCode() const { return db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE; }
int LKRemoteConfigDatabase::lastExtendedErrorCode() const {
  return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE;
}
bool LKRemoteConfigDatabase::hadError() const {
  int code = lastErrorCode();
  // Codes 1 through 99 count as errors; SQLITE_ROW (100) and SQLITE_DONE (101) do not.
  return code > SQLITE_OK && code < SQLITE_ROW;
}
LKRemoteConfigError LKRemoteConfigDatabase::lastError() const {
  return {"LKRemoteConfigDatabase", lastErrorCode(), lastErrorMessage()};
}
int64_t LKRemoteConfigDatabase::lastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
int LKRemoteConfigDatabase::changes() const { return db_ ? sqlite3_changes(db_) : 0; }
bool LKRemoteConfigDatabase::interrupt() {
  if (!db_) return false;
  sqlite3_interrupt(db_);
  return true;
}

bool LKRemoteConfigDatabase::beginTransaction() {
  // An exclusive transaction takes its locks at begin, so a competing connection waits in its busy
  // handler rather than failing midway through.
  bool ok = executeUpdate("begin exclusive transaction");
  if (ok) inTransaction_ = true;
  return ok;
}

bool LKRemoteConfigDatabase::commit() {
  bool ok = executeUpdate("commit transaction");
  if (ok) inTransaction_ = false;
  return ok;
}

bool LKRemoteConfigDatabase::rollback() {
  bool ok = executeUpdate("rollback transaction");
  // SQLite ends a transaction by itself after some failures (a full disk, an I/O error), and a
  // rollback then fails for want of one: either way none is open now.
  inTransaction_ = db_ && sqlite3_get_autocommit(db_) == 0;
  return ok;
}

void LKRemoteConfigDatabase::resultSetDidClose(LKRemoteConfigResultSet* resultSet) { openResultSets_.erase(resultSet); }

// A failed prepare is logged and aborts the process when crashOnErrors is set. Otherwise the error
// is copied out, and whatever statement pointer SQLite left is finalized.
sqlite3_stmt* LKRemoteConfigDatabase::prepare(const std::string& sql, LKRemoteConfigError* error) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  if (code == SQLITE_OK) return statement;
  if (logsErrors) {
    write("DB Error: " + std::to_string(lastErrorCode()) + " \"" + lastErrorMessage() + "\"");
    write("DB Query: " + sql);
    write("DB Path: " + path_.value_or(":memory:"));
  }
  if (crashOnErrors) {
    platform::logError("LKRemoteConfigDatabase: a statement failed to prepare and crashOnErrors is set");
    std::abort();
  }
  if (error) *error = lastError();
  sqlite3_finalize(statement);
  return nullptr;
}

// Maps each Value kind to a SQLite storage type: unsigned numbers are bound through int64_t, and
// arrays and objects are stored as their JSON text.
void LKRemoteConfigDatabase::bindValue(sqlite3_stmt* statement, int index, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      sqlite3_bind_null(statement, index);
      break;
    case Value::value_t::binary: {
      const auto& bytes = value.get_binary();
      // An empty data binds a zero-length blob, not NULL.
      sqlite3_bind_blob(statement, index, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                        static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      break;
    }
    case Value::value_t::boolean:
      sqlite3_bind_int(statement, index, value.get<bool>() ? 1 : 0);
      break;
    case Value::value_t::number_integer:
      sqlite3_bind_int64(statement, index, value.get<int64_t>());
      break;
    case Value::value_t::number_unsigned:
      sqlite3_bind_int64(statement, index, static_cast<int64_t>(value.get<uint64_t>()));
      break;
    case Value::value_t::number_float:
      sqlite3_bind_double(statement, index, value.get<double>());
      break;
    case Value::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    default: {
      std::string text = value.dump();
      // The text is local to this case; SQLITE_TRANSIENT makes SQLite copy it before it is
      // destroyed.
      sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
  }
}

// A dictionary object is used instead of the list; each key binds to ":key", and keys with no
// matching parameter are logged and not counted. List binding stops at the parameter count or the
// end of the list. Success needs exactly as many values bound as the statement has parameters:
// with 2 placeholders, a 3-item list binds 2 and succeeds, while a 1-item list binds 1 and fails.
bool LKRemoteConfigDatabase::bind(sqlite3_stmt* statement, const std::string& sql, const std::vector<Value>* list,
                                  const Value* dictionary, const char* caller) {
  int expected = sqlite3_bind_parameter_count(statement);
  int bound = 0;
  if (dictionary && dictionary->is_object()) {
    for (const auto& [key, value] : dictionary->items()) {
      int index = sqlite3_bind_parameter_index(statement, (":" + key).c_str());
      trace(key + " = " + describe(value));
      if (index > 0) {
        bindValue(statement, index, value);
        ++bound;
      } else {
        write("Could not find index for " + key);
      }
    }
  } else if (list) {
    while (bound < expected && static_cast<size_t>(bound) < list->size()) {
      const Value& value = (*list)[static_cast<size_t>(bound)];
      trace(value.is_binary() ? "data: " + std::to_string(value.get_binary().size()) + " bytes"
                              : "obj: " + describe(value));
      // SQLite parameter indices start at 1, hence the pre-increment.
      bindValue(statement, ++bound, value);
    }
  }
  if (bound == expected) return true;
  if (std::string(caller) == "executeQuery") {
    write("Error: the bind count is not correct for the # of variables (executeQuery)");
  } else {
    write("Error: the bind count (" + std::to_string(bound) + ") is not correct for the # of variables in the query (" +
          std::to_string(expected) + ") (" + sql + ") (executeUpdate)");
  }
  return false;
}

// Refuses while another call on this connection is executing, and reuses a free cached statement
// before preparing a new one. A statement that yields a row fails, because update expects none. An
// interruption is logged but leaves `error` untouched. Every return path clears executing_.
bool LKRemoteConfigDatabase::update(const std::string& sql, const std::vector<Value>* list, const Value* dictionary,
                                    LKRemoteConfigError* error) {
  if (!databaseExists()) return false;
  if (executing_) {
    write("The LKRemoteConfigDatabase " + path_.value_or(":memory:") + " is currently in use.");
    return false;
  }
  executing_ = true;
  trace(path_.value_or(":memory:") + " executeUpdate: " + sql);
  std::shared_ptr<LKRemoteConfigStatement> cached = shouldCache_ ? cachedStatementForQuery(sql) : nullptr;
  if (cached) cached->reset();
  sqlite3_stmt* statement = cached ? cached->statement : prepare(sql, error);
  if (!statement) {
    executing_ = false;
    return false;
  }
  if (!bind(statement, sql, list, dictionary, "executeUpdate")) {
    if (cached) {
      cached->reset();
    } else {
      sqlite3_finalize(statement);
    }
    executing_ = false;
    return false;
  }
  int code = sqlite3_step(statement);
  if (code == SQLITE_ROW) {
    std::string message = "A executeUpdate is being called with a query string '" + sql + "'";
    write(message);
    write("DB Query: " + sql);
    if (error) *error = {"LKRemoteConfigDatabase", code, message};
  } else if (code != SQLITE_DONE) {
    std::string detail = "(" + std::to_string(code) + ": " + lastErrorMessage() + ")";
    if (code == SQLITE_INTERRUPT) {
      write("Error calling sqlite3_step. Query was interrupted " + detail + " SQLITE_INTERRUPT");
    } else if (code == SQLITE_ERROR) {
      write("Error calling sqlite3_step " + detail + " SQLITE_ERROR");
    } else if (code == SQLITE_MISUSE) {
      write("Error calling sqlite3_step " + detail + " SQLITE_MISUSE");
    } else {
      write("Unknown error calling sqlite3_step " + detail + " eu");
    }
    write("DB Query: " + sql);
    if (error && code != SQLITE_INTERRUPT) *error = lastError();
  }
  int closing = SQLITE_OK;
  // With caching on, a freshly prepared statement joins the cache after its first run.
  if (shouldCache_ && !cached) {
    cached = std::make_shared<LKRemoteConfigStatement>();
    cached->statement = statement;
    setCachedStatement(cached, sql);
  }
  if (cached) {
    cached->useCount += 1;
    closing = sqlite3_reset(statement);
    cached->inUse = false;
  } else {
    closing = sqlite3_finalize(statement);
  }
  // A reset or finalize error is logged only after a successful step; after a failed step it would
  // only repeat that step's error.
  if (closing != SQLITE_OK && code == SQLITE_DONE) {
    write("Unknown error finalizing or resetting statement (" + std::to_string(closing) + ": " + lastErrorMessage() +
          ")");
  }
  executing_ = false;
  return code == SQLITE_DONE || code == SQLITE_OK;
}

// Unlike update, this does not step the statement: the returned result set does. The statement
// stays marked inUse, which keeps cachedStatementForQuery from handing it to another call
// meanwhile.
std::shared_ptr<LKRemoteConfigResultSet> LKRemoteConfigDatabase::query(const std::string& sql,
                                                                       const std::vector<Value>* list,
                                                                       const Value* dictionary,
                                                                       LKRemoteConfigError* error) {
  if (!databaseExists()) return nullptr;
  if (executing_) {
    write("The LKRemoteConfigDatabase " + path_.value_or(":memory:") + " is currently in use.");
    return nullptr;
  }
  executing_ = true;
  trace(path_.value_or(":memory:") + " executeQuery: " + sql);
  std::shared_ptr<LKRemoteConfigStatement> statement = shouldCache_ ? cachedStatementForQuery(sql) : nullptr;
  if (statement) {
    statement->reset();
  } else {
    sqlite3_stmt* prepared = prepare(sql, error);
    if (!prepared) {
      executing_ = false;
      return nullptr;
    }
    statement = std::make_shared<LKRemoteConfigStatement>();
    statement->statement = prepared;
    statement->query = sql;
    if (shouldCache_) setCachedStatement(statement, sql);
  }
  if (!bind(statement->statement, sql, list, dictionary, "executeQuery")) {
    // A cached statement stays in the cache and is only reset; an uncached one is closed.
    if (shouldCache_) {
      statement->reset();
    } else {
      statement->close();
    }
    executing_ = false;
    return nullptr;
  }
  statement->inUse = true;
  statement->useCount += 1;
  auto resultSet = std::make_shared<LKRemoteConfigResultSet>(statement, this);
  resultSet->setQuery(sql);
  // Registered so that close can detach and close the set; resultSetDidClose removes it again.
  openResultSets_.insert(resultSet.get());
  executing_ = false;
  return resultSet;
}

bool LKRemoteConfigDatabase::executeUpdate(const std::string& sql, const std::vector<Value>& arguments,
                                           LKRemoteConfigError* error) {
  return update(sql, &arguments, nullptr, error);
}

bool LKRemoteConfigDatabase::executeUpdateWithParameterDictionary(const std::string& sql, const Value& arguments,
                                                                  LKRemoteConfigError* error) {
  return update(sql, nullptr, &arguments, error);
}

std::shared_ptr<LKRemoteConfigResultSet> LKRemoteConfigDatabase::executeQuery(const std::string& sql,
                                                                              const std::vector<Value>& arguments,
                                                                              LKRemoteConfigError* error) {
  return query(sql, &arguments, nullptr, error);
}

std::shared_ptr<LKRemoteConfigResultSet> LKRemoteConfigDatabase::executeQueryWithParameterDictionary(
    const std::string& sql, const Value& arguments) {
  return query(sql, nullptr, &arguments, nullptr);
}

// Each conversion such as %@, %d or %lld becomes "?" and takes the next argument, or a null once
// the arguments run out. "%%" becomes a single "%", and a "%" not followed by a known conversion
// is copied as it is. For example, "a = %d and b = '%%'" with [5] gives "a = ? and b = '%'" with
// [5].
void LKRemoteConfigDatabase::extractSQL(const std::string& format, const std::vector<Value>& arguments,
                                        std::string& sql, std::vector<Value>& extracted) {
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      sql += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      sql += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && std::strchr("0123456789.-+ #hlqLzjt", format[j])) ++j;
    if (j < format.size() && std::strchr("@csdiuxXfgeEpoaA", format[j])) {
      sql += '?';
      extracted.push_back(next < arguments.size() ? arguments[next++] : Value());
      i = j;
    } else {
      sql += format[i];
    }
  }
}

bool LKRemoteConfigDatabase::executeUpdateWithFormat(const std::string& format, const std::vector<Value>& arguments) {
  std::string sql;
  std::vector<Value> extracted;
  extractSQL(format, arguments, sql, extracted);
  return executeUpdate(sql, extracted);
}

std::shared_ptr<LKRemoteConfigResultSet> LKRemoteConfigDatabase::executeQueryWithFormat(
    const std::string& format, const std::vector<Value>& arguments) {
  std::string sql;
  std::vector<Value> extracted;
  extractSQL(format, arguments, sql, extracted);
  return executeQuery(sql, extracted);
}

// Runs every statement in the text through sqlite3_exec. With a block, each result row is passed
// as an object of column text, with null for SQL NULL. A non-zero return from the block stops the
// remaining statements and makes the call fail.
bool LKRemoteConfigDatabase::executeStatements(const std::string& sql, std::function<int(const Value&)> block) {
  if (!databaseExists()) return false;
  char* message = nullptr;
  auto callback = [](void* context, int columns, char** values, char** names) -> int {
    auto* handler = static_cast<std::function<int(const Value&)>*>(context);
    Value row = Value::object();
    for (int i = 0; i < columns; ++i) row[names[i]] = values[i] ? Value(values[i]) : Value();
    return (*handler)(row);
  };
  // The unary + turns the captureless lambda into the plain function pointer the C API needs; the
  // block itself travels through the context pointer.
  int code = sqlite3_exec(db_, sql.c_str(), block ? +callback : nullptr, block ? &block : nullptr, &message);
  if (code != SQLITE_OK && message) write(std::string("Error inserting batch: ") + message);
  sqlite3_free(message);
  return code == SQLITE_OK;
}

}  // namespace larkspur
