/*
 * LKUaDB keeps session rows (__sd), event rows (__et), error rows (__er) and __st rows in one
 * LKStoreFile. Every newly opened connection is prepared first: missing tables are created,
 * missing columns are added and the store key is checked. Writers bind every value as a parameter
 * and encrypt some columns with the store key; loaders read rows by column position into Value
 * objects and decrypt those same columns. A table name is spliced into SQL text only after
 * knownTable accepts it. Most __sd loaders return only rows that have an end time (__f).
 */
#include "analytics/store/lk_ua_db.h"

#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/device/lk_helper.h"
#include "analytics/store/lk_store_context.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

namespace {

// These four names are the only ones knownTable accepts, so they are the only table names ever
// spliced into SQL text.
constexpr const char* kSd = "__sd";
constexpr const char* kEt = "__et";
constexpr const char* kEr = "__er";
constexpr const char* kSt = "__st";

std::string text(const SqlRow& row, size_t column) { return LKStoreFile::columnText(row, column); }
std::string decrypted(const SqlRow& row, size_t column) { return LKStoreFile::decryptedColumn(row, column); }
// The default argument derives the key on every call; writers of several values derive it once and
// pass it in.
SqlValue enc(const std::string& plain, const std::string& key = LKStoreFile::getAESKey()) {
  return LKStoreFile::encryptedValue(plain, key);
}

std::string appVersion() { return LKHelper::appVersionString(); }

}  // namespace

// Built on the first call at the ua database path and never destroyed.
LKUaDB& LKUaDB::sharedInstance() {
  static platform::NoDestructor<LKUaDB> instance(LKFileUtility::uaDBFilePath());
  return *instance;
}

// prepareConnection uses file_ itself; this works because connections open on first use, after the
// constructor has finished.
LKUaDB::LKUaDB(std::filesystem::path path) : file_(std::move(path), [this](sqlite3* db) { prepareConnection(db); }) {}

// Every method that splices a table name into SQL calls this first; any other name is logged and
// refused.
bool LKUaDB::knownTable(const std::string& table) const {
  if (table == kSd || table == kEt || table == kEr || table == kSt) return true;
  LK_LOG(kLKLogFlagError, "analytics_init_error9", table, "unknown table", 0);
  return false;
}

// Tables, the schema upgrade and the key check, on the connection being opened.
void LKUaDB::prepareConnection(sqlite3* db) {
  // Each create statement is paired with its table name so that a failure can be logged by table.
  struct Create {
    const char* table;
    const char* sql;
  } creates[] = {
      {kSd,
       "CREATE TABLE IF NOT EXISTS __sd (id INTEGER, __ii TEXT, __a TEXT, __b TEXT, __c TEXT, __d TEXT, __e TEXT, "
       "__f TEXT, __g TEXT, PRIMARY KEY (id))"},
      {kEt, "CREATE TABLE IF NOT EXISTS __et (id INTEGER, __i TEXT, __e TEXT, __s TEXT, __t TEXT, PRIMARY KEY (id))"},
      {kEr, "CREATE TABLE IF NOT EXISTS __er (id INTEGER, __i TEXT, __a TEXT, __t TEXT, PRIMARY KEY (id))"},
      {kSt,
       "CREATE TABLE IF NOT EXISTS __st (id INTEGER, __ii TEXT, __a TEXT, __b TEXT, __c TEXT, __d TEXT, __e TEXT, "
       "__f TEXT, __g TEXT, __ve TEXT,__sve TEXT,__h TEXT ,PRIMARY KEY (id))"},
  };
  // The ...On forms run on the connection being prepared rather than on the calling thread's slot.
  for (const auto& create : creates) {
    if (!file_.runSqlOn(db, create.sql)) LK_LOG(kLKLogFlagError, "analytics_init_error10", create.table);
  }
  auto addMissing = [&](const char* column, const char* table) {
    auto columns = file_.queryOn(db, std::string("pragma table_info('") + table + "')");
    for (const auto& row : columns) {
      if (text(row, 1) == column) return;
    }
    if (!file_.runSqlOn(db, std::string("ALTER TABLE ") + table + " ADD " + column + " TEXT")) {
      LK_LOG(kLKLogFlagError, "analytics_init_error8", table, column);
    }
  };
  // __st is created with __ve and __sve already, so only the other three tables get them here.
  for (const char* column : {"__ve", "__sve"}) {
    for (const char* table : {kSd, kEt, kEr}) addMissing(column, table);
  }
  // The order matters: on __sd, __ve and __sve become positions 9 and 10, then __h, __sp, __pp and
  // __rt become 11 to 14, the positions sessionRows reads sp, pp and rt from.
  for (const char* column : {"__h", "__sp", "__pp", "__rt"}) addMissing(column, kSd);

  // When the key check asks for it, __sd, __er and __et are emptied on this connection; __st is
  // not touched.
  lkStoreKeyCheck([&] {
    for (const char* table : {kSd, kEr, kEt}) {
      if (!file_.runSqlOn(db, std::string("DELETE FROM ") + table))
        LK_LOG(kLKLogFlagError, "analytics_init_error11", table);
    }
  });
}

bool LKUaDB::existColumnName(const std::string& column, const std::string& table) {
  if (!knownTable(table)) return false;
  for (const auto& row : file_.query("pragma table_info('" + table + "')")) {
    if (text(row, 1) == column) return true;
  }
  return false;
}

// The type text is spliced in as given, right after the column name.
void LKUaDB::alertColumnName(const std::string& column, const std::string& type, const std::string& table) {
  if (!knownTable(table)) return;
  // Column names and types come from the library itself, never from outside.
  if (!file_.runSql("ALTER TABLE " + table + " ADD " + column + " " + type)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error8", table, column);
  }
}

// The table is created only when it is missing; an existing table is left as it is, whatever its
// columns.
void LKUaDB::verifySDTableWithName(const std::string& table) {
  if (knownTable(table) &&
      !file_.runSql("CREATE TABLE IF NOT EXISTS " + table +
                    " (id INTEGER, __ii TEXT, __a TEXT, __b TEXT, __c TEXT, __d TEXT, __e TEXT, __f TEXT, __g TEXT, "
                    "PRIMARY KEY (id))")) {
    LK_LOG(kLKLogFlagError, "analytics_init_error10", table);
  }
}

void LKUaDB::verifyETTableWithName(const std::string& table) {
  if (knownTable(table) && !file_.runSql("CREATE TABLE IF NOT EXISTS " + table +
                                         " (id INTEGER, __i TEXT, __e TEXT, __s TEXT, __t TEXT, PRIMARY KEY (id))")) {
    LK_LOG(kLKLogFlagError, "analytics_init_error10", table);
  }
}

void LKUaDB::verifyERTableWithName(const std::string& table) {
  if (knownTable(table) && !file_.runSql("CREATE TABLE IF NOT EXISTS " + table +
                                         " (id INTEGER, __i TEXT, __a TEXT, __t TEXT, PRIMARY KEY (id))")) {
    LK_LOG(kLKLogFlagError, "analytics_init_error10", table);
  }
}

void LKUaDB::verifySTTableWithName(const std::string& table) {
  if (knownTable(table) &&
      !file_.runSql("CREATE TABLE IF NOT EXISTS " + table +
                    " (id INTEGER, __ii TEXT, __a TEXT, __b TEXT, __c TEXT, __d TEXT, __e TEXT, __f TEXT, __g TEXT, "
                    "__ve TEXT,__sve TEXT,__h TEXT ,PRIMARY KEY (id))")) {
    LK_LOG(kLKLogFlagError, "analytics_init_error10", table);
  }
}

// Gives 0 both for an unknown table and for a failed query.
int64_t LKUaDB::rowCountInTable(const std::string& table) {
  return knownTable(table) ? file_.count("SELECT COUNT(*) FROM " + table) : 0;
}

// With a sid, counts that session's rows; without one, counts rows that have both an end time and
// a version.
int64_t LKUaDB::rowSdCountInTable(const std::string& table, const std::string& sid) {
  if (!knownTable(table)) return 0;
  if (!sid.empty()) return file_.count("SELECT COUNT(*) FROM " + table + " WHERE __ii=? ", {sid});
  return file_.count("SELECT COUNT(*) FROM " + table + " WHERE  __f IS NOT NULL AND __ve IS NOT NULL ");
}

// The body is encrypted and __t is always '1'; the session id stays plain so that WHERE __i=? can
// match it.
void LKUaDB::insertErrorToErTable(const std::string& sid, const std::string& body) {
  if (!file_.runSql("INSERT INTO __er (__i, __a, __t,__ve,__sve) VALUES (?, ?, '1',?,?)",
                    {sid, enc(body), appVersion(), std::string(kLKSdkVersion)})) {
    LK_LOG(kLKLogFlagError, "analytics_init_error13", kEr);
  }
}

bool LKUaDB::insertEventToErTable(const std::string& sid, const std::string& eventId, const std::string& body,
                                  const std::string& type) {
  // The key is derived once and reused for the three encrypted values; a value the cipher refuses
  // is stored as NULL.
  std::string key = LKStoreFile::getAESKey();
  if (file_.runSql(
          "INSERT INTO __et (__i, __e, __s, __t,__ve,__sve) VALUES (?, ?, ?, ?,?,?)",
          {sid, enc(eventId, key), enc(body, key), enc(type, key), appVersion(), std::string(kLKSdkVersion)})) {
    return true;
  }
  LK_LOG(kLKLogFlagError, "analytics_init_error13", kEt);
  return false;
}

void LKUaDB::insertSessionToSdTable(const std::string& sid, const std::string& startTime) {
  // A match needs an ended row (loadSdTable skips rows without __f) with the same id and start
  // time; only then is __e rewritten, otherwise a new row is inserted.
  if (checkBeginSessionExist(sid, startTime)) {
    if (!file_.runSql("UPDATE __sd SET __e=? WHERE __ii=?", {startTime, sid})) {
      LK_LOG(kLKLogFlagError, "analytics_init_error14", kSd);
    }
    return;
  }
  if (!file_.runSql("INSERT INTO __sd (__ii, __e,__ve,__sve) VALUES (?, ?,?,?)",
                    {sid, startTime, appVersion(), std::string(kLKSdkVersion)})) {
    LK_LOG(kLKLogFlagError, "analytics_init_error13", kSd);
  }
}

void LKUaDB::insertLocationToSdTable(const std::string& sid, const std::string& location) {
  // When sid has no row, isHasSession inserts one for the context's current session id, not for
  // sid; the update below touches only rows whose __ii equals sid.
  isHasSession(sid);
  // The location goes encrypted into __d.
  if (!file_.runSql("UPDATE __sd SET __d=? WHERE __ii=?", {enc(location), sid})) {
    LK_LOG(kLKLogFlagError, "analytics_init_error14", kSd);
  }
}

void LKUaDB::insertPageToSdTable(const std::string& sid, const std::string& page) {
  isHasSession(sid);
  // The page goes encrypted into __a, where loaders read it as "page".
  if (!file_.runSql("UPDATE __sd SET __a=? WHERE __ii=?", {enc(page), sid})) {
    LK_LOG(kLKLogFlagError, "analytics_init_error14", kSd);
  }
}

void LKUaDB::insertAutoPageToSdTable(const std::string& sid, const std::string& page) {
  isHasSession(sid);
  // The automatically tracked page goes encrypted into __b, read back as "autopage".
  if (!file_.runSql("UPDATE __sd SET __b=? WHERE __ii=?", {enc(page), sid})) {
    LK_LOG(kLKLogFlagError, "analytics_init_error14", kSd);
  }
}

void LKUaDB::insertSessionEndToSdTable(const std::string& sid, const std::string& endTime) {
  // Nothing is written for a session without a row.
  if (rowSdCountInTable(kSd, sid) <= 0) return;
  auto context = lkStoreContext();
  // The statement and its values grow together so that placeholders and values stay in the same
  // order. Example: with empty super and preset properties and engine state 3, it becomes "UPDATE
  // __sd SET __f=? ,__rt=? WHERE __ii=?" with {endTime, {"is_state":2} as JSON, sid}.
  std::string sql = "UPDATE __sd SET __f=?";
  std::vector<SqlValue> values{endTime};
  Value superProperties = context->superProperties();
  // Properties are stored only when they form a non-empty object; otherwise __sp and __pp keep
  // their old values.
  if (superProperties.is_object() && !superProperties.empty()) {
    sql += " ,__sp=?";
    values.emplace_back(LKUtils::JSONFragment(superProperties).value_or(""));
  }
  Value presetProperties = context->presetProperties();
  if (presetProperties.is_object() && !presetProperties.empty()) {
    sql += " ,__pp=?";
    values.emplace_back(LKUtils::JSONFragment(presetProperties).value_or(""));
  }
  Value runTime = Value::object();
  switch (context->engineState()) {
    case 4: {
      // The launch time goes through its text form to a whole number, as the run-time record has it.
      auto launch = static_cast<int64_t>(context->launchTime());
      runTime["start_time_f"] = launch;
      // For example, endTime "1500" and launch 1000 give 500; strtoll reads text that is not a
      // number as 0.
      runTime["duration_f"] = std::strtoll(endTime.c_str(), nullptr, 10) - launch;
      runTime["is_state"] = 1;
      break;
    }
    case 3:
      runTime["is_state"] = 2;
      break;
    default:
      runTime["is_state"] = 0;
      break;
  }
  // __rt is always written, even when only is_state is set.
  sql += " ,__rt=? WHERE __ii=?";
  values.emplace_back(LKUtils::JSONFragment(runTime).value_or(""));
  values.emplace_back(sid);
  if (!file_.runSql(sql, values)) LK_LOG(kLKLogFlagError, "analytics_init_error14", kSd);
}

void LKUaDB::insertSessionToStTable(const std::string& sid, const std::string& startTime, const std::string& property) {
  // An empty session id writes nothing; the property is stored plain in __c and the start time in
  // __e.
  if (sid.empty()) return;
  if (!file_.runSql("INSERT INTO __st (__ii, __e,__c,__ve,__sve) VALUES (?, ?,?,?,?)",
                    {sid, startTime, property, appVersion(), std::string(kLKSdkVersion)})) {
    LK_LOG(kLKLogFlagError, "analytics_init_error13", kSd);
  }
}

void LKUaDB::isHasSession(const std::string& sid) {
  // A session that already has one or more rows needs nothing.
  if (rowSdCountInTable(kSd, sid) >= 1) return;
  insertSessionToSdTable(lkStoreContext()->currentSessionId(), std::to_string(LKUtils::UTCIntervalMS()));
}

bool LKUaDB::checkBeginSessionExist(const std::string& sid, const std::string& startTime) {
  // Only ended sessions of sid are loaded, so an open row never counts as a match.
  Value sessions = loadSdTable(sid);
  for (const auto& session : sessions) {
    if (session["sessionId"] == sid && session["start_time"] == startTime) return true;
  }
  return false;
}

// __er columns are id, __i, __a, __t, ...; "context" is the decrypted __a, and the id is returned
// as text under "rowid".
Value LKUaDB::errorRows(const std::vector<SqlRow>& rows) {
  Value out = Value::array();
  for (const auto& row : rows) {
    out.push_back(Value{{"sessionId", text(row, 1)}, {"context", decrypted(row, 2)}, {"rowid", text(row, 0)}});
  }
  return out;
}

// __et columns are id, __i, __e, __s, __t, ...; "context" is the decrypted __s and "type" the
// decrypted __t; the event id in __e is not returned.
Value LKUaDB::eventRows(const std::vector<SqlRow>& rows) {
  Value out = Value::array();
  for (const auto& row : rows) {
    out.push_back(Value{{"sessionId", text(row, 1)},
                        {"context", decrypted(row, 3)},
                        {"type", decrypted(row, 4)},
                        {"rowid", text(row, 0)}});
  }
  return out;
}

// __sd positions: 1 __ii, 2 __a, 3 __b, 5 __d and 6 and 7 the start and end times; __c and __g are
// not returned. sp, pp and rt are JSON text and are not decrypted.
Value LKUaDB::sessionRows(const std::vector<SqlRow>& rows, bool withProperties) {
  Value out = Value::array();
  for (const auto& row : rows) {
    Value session{{"sessionId", text(row, 1)},     {"page", decrypted(row, 2)},  {"autopage", decrypted(row, 3)},
                  {"location", decrypted(row, 5)}, {"start_time", text(row, 6)}, {"end_time", text(row, 7)},
                  {"rowid", text(row, 0)}};
    if (withProperties) {
      session["sp"] = text(row, 12);
      session["pp"] = text(row, 13);
      session["rt"] = text(row, 14);
    }
    out.push_back(std::move(session));
  }
  return out;
}

Value LKUaDB::loadErTable(const std::string& sid) {
  // An empty sid loads every error row.
  if (sid.empty()) return errorRows(file_.query("SELECT * FROM __er "));
  return errorRows(file_.query("SELECT * FROM __er WHERE __i=? ", {sid}));
}

Value LKUaDB::loadErTableWithVersion(const std::string& version) {
  // An empty version answers an empty array without querying.
  if (version.empty()) return Value::array();
  return errorRows(file_.query("SELECT * FROM __er where __ve = ?", {version}));
}

Value LKUaDB::loadErTableWithVersion(const std::string& version, const std::string& sid) {
  if (version.empty()) return Value::array();
  // An empty sid falls back to matching the version alone.
  if (sid.empty()) return loadErTableWithVersion(version);
  return errorRows(file_.query("SELECT * FROM __er where __ve = ?  AND __i=?", {version, sid}));
}

Value LKUaDB::loadEtTable(const std::string& sid) {
  if (sid.empty()) return eventRows(file_.query("SELECT * FROM __et "));
  return eventRows(file_.query("SELECT * FROM __et WHERE __i=? ", {sid}));
}

Value LKUaDB::loadEtTableWithVersion(const std::string& version) {
  if (version.empty()) return Value::array();
  return eventRows(file_.query("SELECT * FROM __et where __ve = ?", {version}));
}

Value LKUaDB::loadEtTableWithVersion(const std::string& version, const std::string& sid) {
  if (version.empty()) return Value::array();
  if (sid.empty()) return loadEtTableWithVersion(version);
  return eventRows(file_.query("SELECT * FROM __et where __ve = ?  AND __i=?", {version, sid}));
}

Value LKUaDB::loadSdTable(const std::string& sid) {
  // Only ended sessions (__f set) are returned, with or without a sid.
  if (sid.empty()) return sessionRows(file_.query("SELECT * FROM __sd WHERE  __f IS NOT NULL"), false);
  return sessionRows(file_.query("SELECT * FROM __sd WHERE __ii=? and __f IS NOT NULL", {sid}), false);
}

Value LKUaDB::loadSdTableWithVersion(const std::string& version) {
  if (version.empty()) return Value::array();
  return sessionRows(file_.query("SELECT * FROM __sd where (__ve = ?) AND (__f IS NOT NULL)", {version}), false);
}

// Unlike the single-argument form, this one includes the sp, pp and rt texts.
Value LKUaDB::loadSdTableWithVersion(const std::string& version, const std::string& sid) {
  if (version.empty()) return Value::array();
  if (sid.empty()) {
    return sessionRows(file_.query("SELECT * FROM __sd where ((__ve = ?) AND (__f IS NOT NULL)) ", {version}), true);
  }
  return sessionRows(
      file_.query("SELECT * FROM __sd where ((__ve = ?) AND (__f IS NOT NULL))  AND (__ii=?)", {version, sid}), true);
}

Value LKUaDB::loadPageTable(const std::string& sid) {
  // With a sid, rows are returned whether or not the session has ended; without one, only ended
  // sessions are.
  auto rows = sid.empty() ? file_.query("SELECT * FROM __sd WHERE  __f IS NOT NULL")
                          : file_.query("SELECT * FROM __sd WHERE __ii=?", {sid});
  Value out = Value::array();
  for (const auto& row : rows) {
    out.push_back(Value{{"sessionId", text(row, 1)}, {"page", decrypted(row, 2)}, {"autopage", decrypted(row, 3)}});
  }
  return out;
}

std::optional<std::string> LKUaDB::loadSdIdTable() {
  // Answers the __ii of whichever row SQLite returns first, or nothing when the table is empty or
  // that id is empty.
  auto rows = file_.query("SELECT * FROM __sd limit 1");
  if (rows.empty() || text(rows[0], 1).empty()) return std::nullopt;
  return text(rows[0], 1);
}

Value LKUaDB::loadStTableWithVersion(const std::string& version, const std::string& sid) {
  if (version.empty()) return Value::array();
  // __st positions: 1 __ii, 4 __c (the property, stored plain) and 6 __e (the start time).
  auto rows = sid.empty() ? file_.query("SELECT * FROM __st where (__ve = ?)  ", {version})
                          : file_.query("SELECT * FROM __st where (__ve = ?)   AND (__ii=?)", {version, sid});
  Value out = Value::array();
  for (const auto& row : rows) {
    out.push_back(Value{{"sessionId", text(row, 1)}, {"property", text(row, 4)}, {"start_time", text(row, 6)}});
  }
  return out;
}

// Each failed delete is logged with its table name.
bool LKUaDB::runDelete(const std::string& table, const std::string& sql, const std::vector<SqlValue>& values) {
  if (file_.runSql(sql, values)) return true;
  LK_LOG(kLKLogFlagError, "analytics_init_error11", table);
  return false;
}

void LKUaDB::clearDataInTable(const std::string& table, const std::string& sid) {
  if (!knownTable(table)) return;
  // The sid form filters on __i, a column that __et and __er have.
  if (sid.empty()) {
    runDelete(table, "DELETE FROM " + table + " ", {});
  } else {
    runDelete(table, "DELETE FROM " + table + " WHERE __i=? ", {sid});
  }
}

void LKUaDB::clearDataInTableWithVersion(const std::string& table, const std::string& version) {
  if (!knownTable(table)) return;
  // Rows with an empty or NULL version are removed along with the matching version.
  runDelete(table, "DELETE FROM " + table + " where __ve = ? or __ve='' or __ve is NULL", {version});
}

void LKUaDB::clearDataInTableWithVersion(const std::string& table, const std::string& version, const std::string& sid) {
  // An empty sid falls back to the version-only form, which also removes unversioned rows; the sid
  // form does not remove them.
  if (sid.empty()) return clearDataInTableWithVersion(table, version);
  if (!knownTable(table)) return;
  runDelete(table, "DELETE FROM " + table + " where __ve = ?  AND (__i = ?)", {version, sid});
}

bool LKUaDB::clearRowsInTable(const std::string& table, const std::vector<int64_t>& rowIds) {
  return clearRowsInTables({{table, rowIds}});
}

bool LKUaDB::clearRowsInTables(const std::vector<std::pair<std::string, std::vector<int64_t>>>& rowsByTable) {
  // Every name is checked before any delete, so one unknown table means nothing is deleted.
  for (const auto& [table, ids] : rowsByTable) {
    if (!knownTable(table)) return false;
  }
  // All deletes share one transaction and the first failure rolls all of them back. Example:
  // {__et: 3, 4} and {__er: 9} run three DELETEs; if the __er one fails, rows 3 and 4 stay.
  return file_.transaction([&] {
    for (const auto& [table, ids] : rowsByTable) {
      for (int64_t id : ids) {
        if (!runDelete(table, "DELETE FROM " + table + " WHERE id=?", {id})) return false;
      }
    }
    return true;
  });
}

void LKUaDB::clearSdDataInTable(const std::string& table, const std::string& sid) {
  if (!knownTable(table)) return;
  // Keeps only the open row of the kept session. Example: with keep "s1", an open s1 row stays,
  // while an ended s1 row and any s2 row are deleted.
  std::string keep = sid.empty() ? lkStoreContext()->currentSessionId() : sid;
  runDelete(table, "DELETE FROM " + table + " WHERE __ii!=? OR __f IS NOT NULL", {keep});
}

void LKUaDB::clearAllSdDataInTable(const std::string& table) {
  if (!knownTable(table)) return;
  runDelete(table, "DELETE FROM " + table + "  ", {});
}

void LKUaDB::clearSdDataInTableWithVersion(const std::string& table, const std::string& version,
                                           const std::string& sid) {
  if (!knownTable(table)) return;
  if (sid.empty()) {
    runDelete(table, "DELETE FROM " + table + " where ((__ve = ?) AND (__f IS NOT NULL)) ", {version});
  } else {
    runDelete(table, "DELETE FROM " + table + " where ((__ve = ?) AND (__f IS NOT NULL))  AND (__ii = ?)",
              {version, sid});
  }
  // This always runs, whatever the sid, and removes every unversioned row.
  runDelete(table, "DELETE FROM " + table + " where  __ve='' or __ve is NULL", {});
}

void LKUaDB::clearStDataInTable(const std::string& table, const std::string& version, const std::string& sid) {
  if (!knownTable(table)) return;
  // Only rows of the given version are removed; unversioned rows are kept.
  if (sid.empty()) {
    runDelete(table, "DELETE FROM " + table + " where (__ve = ?) ", {version});
  } else {
    runDelete(table, "DELETE FROM " + table + " where (__ve = ?)  AND (__ii = ?)", {version, sid});
  }
}

}  // namespace larkspur
