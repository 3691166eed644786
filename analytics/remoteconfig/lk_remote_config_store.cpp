/*
 * Keeps the remote configuration's SQLite state and runs each read or change through the store's
 * database queue. Each query method hands a lambda to inDatabase (one queued block) or to
 * inTransaction (one block that asks for a rollback when the lambda answers false). Both wrappers
 * log a failure under the caller's phrase and answer false. The path and the queue pointer sit
 * under mutex_, and every call first copies the shared pointer, so the queue object outlives a
 * concurrent close. Opening creates the four tables and, when SQLite reports the file as no
 * database or corrupt, deletes it and opens it once more.
 */
#include "analytics/remoteconfig/lk_remote_config_store.h"

#include <cstdio>
#include <system_error>

#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/remoteconfig/lk_remote_config_utility.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

namespace {

// createTables runs these in this order. Every table has an autoincrement _LKRemoteConfigID, and
// the reads order by it to find the newest or oldest row.
constexpr const char* kCreateStatements[] = {
    "create table if not exists defaultsConfigTable(_LKRemoteConfigID INTEGER PRIMARY KEY autoincrement ,"
    "appVersion varchar,version_number varchar,update_time varchar,update_type varchar,originStr text,jsonStr text,"
    "checkSum varchar)",
    "create table if not exists remoteConfigTable(_LKRemoteConfigID INTEGER PRIMARY KEY autoincrement ,"
    "appVersion varchar,version_number varchar,update_time varchar,update_type varchar,originStr text,jsonStr text,"
    "checkSum varchar,activeType int,activeTs double,beginTs double,endTs double,identifier double)",
    "create table if not exists abConfigTable(_LKRemoteConfigID INTEGER PRIMARY KEY autoincrement ,"
    "appVersion varchar,version_number varchar,reportId varchar,identifier double,model text,lastSuccessTime double,"
    "lastSuccessTimeCount double,lastFailTime double,lastFailTimeCount double,getConfigTime double,"
    "reportInterval double)",
    "create table if not exists abConfigFailedTable(_LKRemoteConfigID INTEGER PRIMARY KEY autoincrement ,"
    "appVersion varchar,version_number varchar,reportId varchar,reportJson text)",
};

// Table names cannot be bound; only the store's own are ever placed into a statement.
bool isABTable(const std::string& table) { return table == kLKABConfigTable || table == kLKABConfigFailedTable; }

// Formats the identifier with six decimals, e.g. 1712.5 gives "1712.500000". snprintf cuts the
// text at 63 characters rather than write past the buffer.
std::string checkSumOf(double identifier) {
  char text[64];
  std::snprintf(text, sizeof(text), "%f", identifier);
  return text;
}

// The first row the query answers, as {column: value}; null when none.
Value firstRow(LKRemoteConfigDatabase& db, const std::string& sql, const std::vector<Value>& arguments) {
  // A missing result set answers null, just as no matching row does; callers tell the two apart by
  // asking db.hadError() afterwards.
  auto rows = db.executeQuery(sql, arguments);
  if (!rows) return Value();
  // The loop skips rows whose dictionary comes back null and stops at the first non-null one,
  // leaving the rest of the set unread.
  Value row;
  while (row.is_null() && rows->next()) row = rows->resultDictionary();
  // Closed explicitly because the loop usually stops before the last row.
  rows->close();
  return row;
}

// Empty when there was no row (null) or the row yields no string for jsonStr.
std::optional<std::string> jsonStrOf(const Value& row) { return platform::stringAt(row, "jsonStr"); }

// Only these two codes make openFile delete the file; a busy, locked or full database keeps its
// rows.
bool isDamagedFileCode(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

// The error_code overload keeps a missing side file from throwing; every other failure to remove
// is ignored as well.
void removeDatabaseFiles(const std::filesystem::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::remove(path.string() + suffix, ignored);
  }
}

}  // namespace

LKRemoteConfigStore& LKRemoteConfigStore::shareInstance() {
  // Built on the first call with the path sqliteDBFilePath gives at that moment; later calls
  // return the same store.
  static platform::NoDestructor<LKRemoteConfigStore> store(LKRemoteConfigUtility::sqliteDBFilePath());
  return *store;
}

// Opening happens in the constructor. When the file cannot be opened the queue stays null, and
// every later call logs and answers false, null or an empty list.
LKRemoteConfigStore::LKRemoteConfigStore(std::filesystem::path path) : dbPath_(std::move(path)) { createDatabase(); }

std::filesystem::path LKRemoteConfigStore::dbPath() const {
  std::lock_guard lock(mutex_);
  return dbPath_;
}

std::shared_ptr<LKRemoteConfigDatabaseQueue> LKRemoteConfigStore::queue() const {
  std::lock_guard lock(mutex_);
  return dbQueue_;
}

void LKRemoteConfigStore::createDatabase() { openFile(true); }

void LKRemoteConfigStore::openFile(bool replaceDamaged) {
  // Read through dbPath() under the mutex because resetDataBase can change the path.
  auto path = dbPath();
  // The user's alone whatever the umask, as everything the library keeps.
  LKFileUtility::makePrivateFile(path);
  auto opened = LKRemoteConfigDatabaseQueue::databaseQueueWithPath(path.string());
  if (!opened) LK_LOG(kLKLogFlagError, "LKRemoteConfigStore: cannot open %@", path.string());
  {
    std::lock_guard lock(mutex_);
    dbQueue_ = opened;
  }
  // Done when opening failed or every table exists. Otherwise the error code left by the failing
  // create statement decides whether the file is replaced.
  if (!opened || createTables()) return;
  int code = SQLITE_OK;
  opened->inDatabase([&](LKRemoteConfigDatabase& db) { code = db.lastErrorCode(); });
  // The recursive call passes false, so a file that is still unusable after being made anew is not
  // deleted again.
  if (!replaceDamaged || !isDamagedFileCode(code)) return;
  LK_LOG(kLKLogFlagError, "LKRemoteConfigStore: %@ is damaged (SQLite code %d); it is deleted and made anew",
         path.string(), code);
  // The queue is closed before its files are removed, so no open connection is left on the deleted
  // file.
  closeDataBase();
  removeDatabaseFiles(path);
  openFile(false);
}

bool LKRemoteConfigStore::createTables() {
  // created starts true and is combined with each result; the break stops at the first failure, so
  // later tables are not attempted and the answer is false.
  bool created = true;
  for (const char* statement : kCreateStatements) {
    created = inDatabase("create a table", [&](LKRemoteConfigDatabase& db) { return db.executeUpdate(statement); }) &&
              created;
    if (!created) break;
  }
  return created;
}

void LKRemoteConfigStore::closeDataBase() {
  // The queue is moved out under the lock but closed after the lock is released, so a slow close
  // does not block queue() or dbPath().
  std::shared_ptr<LKRemoteConfigDatabaseQueue> closing;
  {
    std::lock_guard lock(mutex_);
    closing = std::move(dbQueue_);
  }
  if (closing) closing->close();
}

void LKRemoteConfigStore::removeDataBase() {
  closeDataBase();
  // The path is read after closing, so the files removed are the ones at the current path.
  removeDatabaseFiles(dbPath());
}

// The old files are removed at the old path before the new path is stored; createDatabase then
// opens the new location and makes its tables there.
void LKRemoteConfigStore::resetDataBase(const std::optional<std::filesystem::path>& path) {
  removeDataBase();
  if (path) {
    std::lock_guard lock(mutex_);
    dbPath_ = *path;
  }
  createDatabase();
}

// Success comes from work's own answer, not from the queue call. Without a queue the block never
// runs and done stays false.
bool LKRemoteConfigStore::inDatabase(const char* what, const std::function<bool(LKRemoteConfigDatabase&)>& work) {
  auto db = queue();
  bool done = false;
  if (db) db->inDatabase([&](LKRemoteConfigDatabase& connection) { done = work(connection); });
  if (!done) LK_LOG(kLKLogFlagError, "LKRemoteConfigStore: could not %@", std::string(what));
  return done;
}

// A false from work sets rollback. done is whatever the queue's inTransaction answers, and it is
// false when there is no queue.
bool LKRemoteConfigStore::inTransaction(const char* what, const std::function<bool(LKRemoteConfigDatabase&)>& work) {
  auto db = queue();
  bool done = db && db->inTransaction(
                        [&](LKRemoteConfigDatabase& connection, bool& rollback) { rollback = !work(connection); });
  if (!done) LK_LOG(kLKLogFlagError, "LKRemoteConfigStore: could not %@; nothing of it was kept", std::string(what));
  return done;
}

// ---- defaults ----

bool LKRemoteConfigStore::saveDefaultsConfig(const Value& defaults) {
  // Only a JSON object is kept; an array, string or null answers false before the database is
  // touched, as does text that cannot be serialized.
  if (!defaults.is_object()) return false;
  auto json = LKUtils::JSONFragment(defaults);
  return json && saveDefaultsConfigStr(*json);
}

bool LKRemoteConfigStore::saveDefaultsConfigStr(const std::string& json) {
  // Rows are keyed by the short version read now, so defaults saved under one application version
  // are not found after the version changes.
  std::string version = LKRemoteConfigUtility::appVersionString();
  return inTransaction("save the defaults", [&](LKRemoteConfigDatabase& db) {
    // The delete and the insert share one transaction and leave one row per version; originStr and
    // jsonStr receive the same text.
    return db.executeUpdate("delete from defaultsConfigTable where appVersion = ?", {version}) &&
           db.executeUpdate("INSERT INTO defaultsConfigTable (appVersion,originStr,jsonStr) VALUES (?,?,?)",
                            {version, json, json});
  });
}

std::optional<std::string> LKRemoteConfigStore::getDefaultsConfigStr() {
  std::string version = LKRemoteConfigUtility::appVersionString();
  Value row;
  inDatabase("read the defaults", [&](LKRemoteConfigDatabase& db) {
    // Newest row first, so the latest insert of the version wins if several rows exist.
    row = firstRow(db, "select * from defaultsConfigTable where appVersion = ? ORDER BY _LKRemoteConfigID DESC",
                   {version});
    // Finding no row still counts as success; only a database error counts as failure.
    return !db.hadError();
  });
  return jsonStrOf(row);
}

Value LKRemoteConfigStore::getDefaultsConfig() {
  auto json = getDefaultsConfigStr();
  // Text that does not parse, or that parses to something other than an object, both give null.
  Value parsed = json ? LKUtils::JSONValue(*json) : Value();
  return parsed.is_object() ? parsed : Value();
}

// ---- configuration documents ----

bool LKRemoteConfigStore::saveRemoteConfig(const Value& document, double identifier, int64_t activeStatus) {
  if (!document.is_object()) return false;
  auto json = LKUtils::JSONFragment(document);
  return json && saveRemoteConfigStr(*json, identifier, activeStatus);
}

bool LKRemoteConfigStore::saveRemoteConfigStr(const std::string& json, double identifier, int64_t activeStatus) {
  // Any state other than ready (1) or active (2) is refused before the database is touched.
  if (activeStatus != kLKRemoteConfigReady && activeStatus != kLKRemoteConfigActive) return false;
  std::string version = LKRemoteConfigUtility::appVersionString();
  // For example, saving ready id 7 while ready id 5 and active id 3 exist leaves active 3 and
  // ready 7; saving 7 as active leaves only 7.
  return inTransaction("store a configuration", [&](LKRemoteConfigDatabase& db) {
    // A newer ready document supersedes the one waiting; a document stored as active supersedes
    // the active one and any that waited to be activated (it is newer than they are).
    bool cleared = activeStatus == kLKRemoteConfigReady
                       ? db.executeUpdate("DELETE FROM remoteConfigTable where activeType = ?", {kLKRemoteConfigReady})
                       : db.executeUpdate("DELETE FROM remoteConfigTable");
    // The insert runs only after the delete succeeded; a false from either rolls the whole change
    // back.
    return cleared && db.executeUpdate(
                          "INSERT INTO remoteConfigTable (originStr,jsonStr,checkSum,appVersion,activeType,identifier)"
                          " VALUES (?,?,?,?,?,?)",
                          {json, json, checkSumOf(identifier), version, activeStatus, identifier});
  });
}

// Scoped to the current application version, unlike the identifier-ordered read below; the most
// recently inserted row comes first.
Value LKRemoteConfigStore::getRemoteConfigDicStrWithActiveStatus(int64_t activeStatus) {
  std::string version = LKRemoteConfigUtility::appVersionString();
  Value row;
  inDatabase("read a configuration", [&](LKRemoteConfigDatabase& db) {
    row = firstRow(db,
                   "select * from remoteConfigTable where appVersion = ? AND activeType = ? "
                   "ORDER BY _LKRemoteConfigID DESC",
                   {version, activeStatus});
    return !db.hadError();
  });
  return row;
}

std::optional<std::string> LKRemoteConfigStore::getRemoteConfigStrWithActiveStatus(int64_t activeStatus) {
  return jsonStrOf(getRemoteConfigDicStrWithActiveStatus(activeStatus));
}

Value LKRemoteConfigStore::getRemoteConfigWithActiveStatus(int64_t activeStatus) {
  auto json = getRemoteConfigStrWithActiveStatus(activeStatus);
  // The parsed value is returned whatever its type; getDefaultsConfig, by contrast, keeps only
  // objects.
  return json ? LKUtils::JSONValue(*json) : Value();
}

// Ignores appVersion. The largest identifier wins, and the newest row breaks ties: of (id 5, row
// 1), (id 9, row 2) and (id 9, row 3), row 3 is chosen.
Value LKRemoteConfigStore::getRemoteConfigDicStrUSingIdentifierWithActiveStatus(int64_t activeStatus) {
  Value row;
  inDatabase("read a configuration", [&](LKRemoteConfigDatabase& db) {
    row = firstRow(db,
                   "select * from remoteConfigTable where activeType = ? "
                   "ORDER BY identifier DESC, _LKRemoteConfigID DESC",
                   {activeStatus});
    return !db.hadError();
  });
  return row;
}

Value LKRemoteConfigStore::getRemoteConfigUsingIdentifierWithActiveStatus(int64_t activeStatus) {
  auto json = jsonStrOf(getRemoteConfigDicStrUSingIdentifierWithActiveStatus(activeStatus));
  return json ? LKUtils::JSONValue(*json) : Value();
}

// count starts at -1, so a query that fails reads as not found.
bool LKRemoteConfigStore::checkRemoteConfigWithIdentifier(double identifier) {
  int64_t count = -1;
  inDatabase("count configurations", [&](LKRemoteConfigDatabase& db) {
    auto rows = db.executeQuery("SELECT count(*) FROM remoteConfigTable where identifier = ?", {identifier});
    if (rows && rows->next()) count = rows->longLongIntForColumnIndex(0);
    if (rows) rows->close();
    return count >= 0;
  });
  // True only for exactly one row, so both zero rows and duplicates answer false.
  return count == 1;
}

// Removes every row carrying the identifier, whatever its state or application version.
bool LKRemoteConfigStore::deleteRemoteConfigWichIdentifier(double identifier) {
  return inDatabase("delete a configuration", [&](LKRemoteConfigDatabase& db) {
    return db.executeUpdate("DELETE FROM remoteConfigTable where identifier = ?", {identifier});
  });
}

// One transaction picks the ready row with the largest identifier, deletes the active row, marks
// the picked row active, then deletes the other ready rows. The order matters: deleting active
// rows after the update would remove the row just activated. For example, ready ids 4 and 6 with
// active id 2 end as the single active row with id 6.
LKRemoteConfigStore::Activation LKRemoteConfigStore::updateRemoteConfigReadyToActiveWithIdentifier() {
  bool ready = false;
  bool done = inTransaction("activate the ready configuration", [&](LKRemoteConfigDatabase& db) {
    Value row = firstRow(db,
                         "select _LKRemoteConfigID from remoteConfigTable where activeType = ? "
                         "ORDER BY identifier DESC, _LKRemoteConfigID DESC",
                         {kLKRemoteConfigReady});
    if (db.hadError()) return false;
    // A missing or non-integer row id means no ready row exists.
    auto rowId = platform::integerOf(platform::memberOf(row, "_LKRemoteConfigID"));
    ready = rowId.has_value();
    // Answering true commits the empty transaction, so the caller can tell NothingReady from
    // Failed.
    if (!ready) return true;
    return db.executeUpdate("DELETE FROM remoteConfigTable where activeType = ?", {kLKRemoteConfigActive}) &&
           db.executeUpdate("UPDATE remoteConfigTable SET activeType = ? where _LKRemoteConfigID = ?",
                            {kLKRemoteConfigActive, *rowId}) &&
           db.executeUpdate("DELETE FROM remoteConfigTable where activeType = ?", {kLKRemoteConfigReady});
  });
  // Any failing step rolled the whole transaction back, so the previous active row is still in
  // place.
  if (!done) return Activation::Failed;
  return ready ? Activation::Activated : Activation::NothingReady;
}

// ---- A/B exposure bookkeeping ----

bool LKRemoteConfigStore::checkABRemoteConfigWithTableName(const std::string& table, const std::string& reportId) {
  // Table names are spliced into the SQL text, so only the two A/B tables are accepted; an empty
  // report id also answers false.
  if (!isABTable(table) || reportId.empty()) return false;
  bool found = false;
  inDatabase("look up a report", [&](LKRemoteConfigDatabase& db) {
    // found means at least one row carries the report id.
    found = !firstRow(db, "SELECT reportId FROM " + table + " where reportId = ?", {reportId}).is_null();
    return !db.hadError();
  });
  return found;
}

bool LKRemoteConfigStore::saveABRemoteConfigWithModel(const Value& model, const std::string& reportId,
                                                      double identifier, double lastSuccessTime, double getConfigTime,
                                                      double reportInterval) {
  // The model must be an object that serializes, and the report id must be non-empty.
  if (!model.is_object() || reportId.empty()) return false;
  auto modelJson = LKUtils::JSONFragment(model);
  if (!modelJson) return false;
  std::string version = LKRemoteConfigUtility::appVersionString();
  // Both the insert and the update write -1 to the two counts and to the fail time.
  constexpr double kUnused = -1;
  return inTransaction("store a report's times", [&](LKRemoteConfigDatabase& db) {
    // The look-up runs in the same transaction as the write, so the choice between update and
    // insert is made on the rows that the write sees.
    bool known = !firstRow(db, "SELECT reportId FROM abConfigTable where reportId = ?", {reportId}).is_null();
    if (db.hadError()) return false;
    if (known) {
      // An existing row keeps its model, identifier and reportInterval; only lastSuccessTime and
      // getConfigTime change, and the counts go back to -1.
      return db.executeUpdate(
          "UPDATE abConfigTable SET lastSuccessTime = ?,lastSuccessTimeCount = ?,lastFailTime = ?,"
          "lastFailTimeCount = ?,getConfigTime = ? where reportId = ?",
          {lastSuccessTime, kUnused, kUnused, kUnused, getConfigTime, reportId});
    }
    return db.executeUpdate(
        "INSERT INTO abConfigTable (appVersion,model,reportId,identifier,lastSuccessTime,lastSuccessTimeCount,"
        "lastFailTime,lastFailTimeCount,getConfigTime,reportInterval) VALUES (?,?,?,?,?,?,?,?,?,?)",
        {version, *modelJson, reportId, identifier, lastSuccessTime, kUnused, kUnused, kUnused, getConfigTime,
         reportInterval});
  });
}

bool LKRemoteConfigStore::deleteABRemoteConfigWithTableName(const std::string& table,
                                                            const std::vector<std::string>& reportIds) {
  // An empty id list answers false, unlike deleteFailedABRemoteConfig.
  if (!isABTable(table) || reportIds.empty()) return false;
  return inTransaction("delete reports", [&](LKRemoteConfigDatabase& db) {
    for (const auto& reportId : reportIds) {
      // The first delete that fails rolls back the deletes made before it.
      if (!db.executeUpdate("DELETE FROM " + table + " where reportId = ?", {reportId})) return false;
    }
    return true;
  });
}

std::vector<Value> LKRemoteConfigStore::getABConfigFromTableName(const std::string& table) {
  std::vector<Value> rows;
  if (!isABTable(table)) return rows;
  inDatabase("read the reports", [&](LKRemoteConfigDatabase& db) {
    // Oldest first by row id; a row whose dictionary is not an object is skipped.
    auto set = db.executeQuery("select * from " + table + " ORDER BY _LKRemoteConfigID");
    if (!set) return false;
    while (set->next()) {
      Value row = set->resultDictionary();
      if (row.is_object()) rows.push_back(std::move(row));
    }
    set->close();
    // Rows read before an error stay in the returned list even though the call logs a failure.
    return !db.hadError();
  });
  return rows;
}

std::vector<Value> LKRemoteConfigStore::getABRemoteConfig() { return getABConfigFromTableName(kLKABConfigTable); }

bool LKRemoteConfigStore::saveFailedABRemoteConfigWithReportJson(const std::string& reportJson,
                                                                 const std::string& reportId) {
  if (reportId.empty()) return false;
  return inTransaction("keep a report to send again", [&](LKRemoteConfigDatabase& db) {
    // Delete then insert keeps at most one waiting report per id; the new row gets a larger row id
    // and so sorts last.
    return db.executeUpdate("DELETE FROM abConfigFailedTable where reportId = ?", {reportId}) &&
           db.executeUpdate("INSERT INTO abConfigFailedTable (reportId,reportJson) VALUES (?,?)",
                            {reportId, reportJson});
  });
}

std::vector<LKRemoteConfigStore::FailedReport> LKRemoteConfigStore::getFailedABRemoteConfig() {
  std::vector<FailedReport> reports;
  inDatabase("read the reports to send again", [&](LKRemoteConfigDatabase& db) {
    auto set =
        db.executeQuery("select _LKRemoteConfigID, reportJson from abConfigFailedTable ORDER BY _LKRemoteConfigID");
    if (!set) return false;
    while (set->next()) {
      auto json = set->objectForColumnIndex(1);
      // Only string reportJson values are returned; a row holding NULL is never returned and so
      // stays in the table.
      if (json && json->is_string()) reports.push_back({set->longLongIntForColumnIndex(0), json->get<std::string>()});
    }
    set->close();
    return !db.hadError();
  });
  return reports;
}

bool LKRemoteConfigStore::deleteFailedABRemoteConfig(const std::vector<int64_t>& rowIds) {
  // An empty list is success without touching the database.
  if (rowIds.empty()) return true;
  return inTransaction("delete the reports sent again", [&](LKRemoteConfigDatabase& db) {
    // Rows are deleted by row id rather than by report id, so a report saved again for the same id
    // after the read survives.
    for (int64_t rowId : rowIds) {
      if (!db.executeUpdate("DELETE FROM abConfigFailedTable where _LKRemoteConfigID = ?", {rowId})) return false;
    }
    return true;
  });
}

}  // namespace larkspur
