/*
 * Keeps one table, __ct, of encrypted envelope contents and headers, which is read back one row at
 * a time, oldest first. The callback given to the store file receives a connection handle. On it,
 * the constructor creates __ct and runs the key check, which empties __ct when the key has
 * changed. Every public method checks its table name with validTable and splices it into SQL,
 * while values travel as bound parameters. A rejected name yields false, an empty list, 0 or
 * nothing.
 */
#include "analytics/store/lk_uc_db.h"

#include <algorithm>
#include <cctype>

#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/store/lk_ua_db.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

namespace {

// id is the key that clearDataInTable deletes by, and __s holds the insertion time in milliseconds
// that loadEtTable orders by. __x, __y and __z are never written here.
constexpr const char* kCtCreate =
    " (id INTEGER, __c TEXT, __h TEXT, __t TEXT, __s BIGINT, __x TEXT, __y TEXT, __z TEXT, PRIMARY KEY (id))";

}  // namespace

LKUcDB& LKUcDB::sharedInstance() {
  // Lives for the process, at the path LKFileUtility gives for this store.
  static platform::NoDestructor<LKUcDB> instance(LKFileUtility::ucDBFilePath());
  return *instance;
}

LKUcDB::LKUcDB(std::filesystem::path path)
    : file_(std::move(path), [this](sqlite3* db) {
        if (!file_.runSqlOn(db, std::string("CREATE TABLE IF NOT EXISTS __ct") + kCtCreate)) {
          LK_LOG(kLKLogFlagError, "analytics_init_error10", "__ct");
        }
        // The rows are emptied rather than dropped, because they were encrypted under a key that
        // no longer decrypts them.
        lkStoreKeyCheck([&] {
          if (!file_.runSqlOn(db, "DELETE FROM __ct")) LK_LOG(kLKLogFlagError, "analytics_init_error11", "__ct");
        });
      }) {}

// Table names are spliced into statements, so only plain identifiers are accepted.
bool LKUcDB::validTable(const std::string& table) const {
  // Example: "__ct" passes, while "a b", "x;y" or a 64-character name fail and are logged.
  bool plain = !table.empty() && table.size() < 64 && std::all_of(table.begin(), table.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  if (!plain) LK_LOG(kLKLogFlagError, "analytics_init_error9", table, "not a table name", 0);
  return plain;
}

bool LKUcDB::existColumnName(const std::string& column, const std::string& table) {
  if (!validTable(table)) return false;
  // Column 1 of a table_info row is the column name, and the match must be exact and
  // case-sensitive.
  for (const auto& row : file_.query("pragma table_info('" + table + "')")) {
    if (LKStoreFile::columnText(row, 1) == column) return true;
  }
  return false;
}

void LKUcDB::verifyCTTableWithName(const std::string& table) {
  if (validTable(table) && !file_.runSql("CREATE TABLE IF NOT EXISTS " + table + kCtCreate)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error10", table);
  }
}

void LKUcDB::verifySCTTableWithName(const std::string& table) { verifyCTTableWithName(table); }

bool LKUcDB::insertToTable(const std::string& table, const std::string& content, const std::string& header,
                           const std::string& type) {
  if (!validTable(table)) return false;
  // Content and header are stored encrypted. The UTC millisecond stamp in __s is what loadEtTable
  // orders by.
  if (!file_.runSql("INSERT INTO " + table + " (__c, __h, __t,__s) VALUES (?, ?,?,?)",
                    {LKStoreFile::encryptedValue(content), LKStoreFile::encryptedValue(header), type,
                     LKUtils::UTCIntervalMS()})) {
    LK_LOG(kLKLogFlagError, "analytics_init_error13", table);
    return false;
  }
  return true;
}

Value LKUcDB::loadEtTable(const std::string& table) {
  Value out = Value::array();
  if (!validTable(table)) return out;
  // Only the single oldest row is returned. SELECT * relies on the column order of kCtCreate for
  // the indexes below: 0 id, 1 content, 2 header, 3 type.
  for (const auto& row : file_.query("SELECT * FROM " + table + " order by __s limit 1")) {
    out.push_back(Value{{"id", LKStoreFile::columnText(row, 0)},
                        {"context", LKStoreFile::decryptedColumn(row, 1)},
                        {"header", LKStoreFile::decryptedColumn(row, 2)},
                        {"type", LKStoreFile::columnText(row, 3)}});
  }
  return out;
}

void LKUcDB::clearDataInTable(const std::string& table, const std::string& rowId) {
  if (!validTable(table)) return;
  // An empty rowId deletes every row of the table, not none.
  bool ok = rowId.empty() ? file_.runSql("DELETE FROM " + table + " ")
                          : file_.runSql("DELETE FROM " + table + " WHERE id=? ", {rowId});
  if (!ok) LK_LOG(kLKLogFlagError, "analytics_init_error11", table);
}

int64_t LKUcDB::rowCountInTable(const std::string& table) {
  // An invalid name counts as 0 rows without touching the file.
  return validTable(table) ? file_.count("SELECT COUNT(*) FROM " + table) : 0;
}

}  // namespace larkspur
