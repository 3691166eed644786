#pragma once
// LKUaDB: the analytics record store "ua.db": sessions ("__sd"), events ("__et"), errors ("__er")
// and session starts ("__st"). Record bodies are stored encrypted under the key derived from the
// device identifier; a canary in the settings detects a changed key at every open and empties
// the encrypted tables it can no longer read. Failures are logged and answer NO, 0, an empty
// list or nothing; a corrupt file is deleted and made anew.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/store/lk_store_file.h"
#include "platform/foundation/value.h"

namespace larkspur {

inline constexpr const char* kLKStoreCanaryText = "larkspur+";

class LKUaDB {
 public:
  static LKUaDB& sharedInstance();
  explicit LKUaDB(std::filesystem::path path);

  LKStoreFile& file() { return file_; }
  sqlite3* dbhandle() { return file_.dbhandle(); }
  void initlizeDB(bool mainThread) { file_.open(mainThread); }
  void closeDB(bool mainThread) { file_.close(mainThread); }
  void resetDB() { file_.reset(); }
  bool runSql(const std::string& sql) { return file_.runSql(sql); }

  bool existColumnName(const std::string& column, const std::string& table);
  void alertColumnName(const std::string& column, const std::string& type, const std::string& table);
  void verifySDTableWithName(const std::string& table);
  void verifyETTableWithName(const std::string& table);
  void verifyERTableWithName(const std::string& table);
  void verifySTTableWithName(const std::string& table);

  int64_t rowCountInTable(const std::string& table);
  int64_t rowSdCountInTable(const std::string& table, const std::string& sid);

  void insertErrorToErTable(const std::string& sid, const std::string& body);
  // Answers whether the row was written.
  bool insertEventToErTable(const std::string& sid, const std::string& eventId, const std::string& body,
                            const std::string& type);
  void insertSessionToSdTable(const std::string& sid, const std::string& startTime);
  void insertLocationToSdTable(const std::string& sid, const std::string& location);
  void insertPageToSdTable(const std::string& sid, const std::string& page);
  void insertAutoPageToSdTable(const std::string& sid, const std::string& page);
  void insertSessionEndToSdTable(const std::string& sid, const std::string& endTime);
  void insertSessionToStTable(const std::string& sid, const std::string& startTime, const std::string& property);
  void isHasSession(const std::string& sid);
  bool checkBeginSessionExist(const std::string& sid, const std::string& startTime);

  platform::Value loadErTable(const std::string& sid);
  platform::Value loadErTableWithVersion(const std::string& version);
  platform::Value loadErTableWithVersion(const std::string& version, const std::string& sid);
  platform::Value loadEtTable(const std::string& sid);
  platform::Value loadEtTableWithVersion(const std::string& version);
  platform::Value loadEtTableWithVersion(const std::string& version, const std::string& sid);
  platform::Value loadSdTable(const std::string& sid);
  platform::Value loadSdTableWithVersion(const std::string& version);
  platform::Value loadSdTableWithVersion(const std::string& version, const std::string& sid);
  platform::Value loadPageTable(const std::string& sid);
  std::optional<std::string> loadSdIdTable();
  platform::Value loadStTableWithVersion(const std::string& version, const std::string& sid);

  void clearDataInTable(const std::string& table, const std::string& sid);
  void clearDataInTableWithVersion(const std::string& table, const std::string& version);
  void clearDataInTableWithVersion(const std::string& table, const std::string& version, const std::string& sid);
  // Deletes the rows of these ids ("rowid" of a loaded row), all or none; answers whether done.
  bool clearRowsInTable(const std::string& table, const std::vector<int64_t>& rowIds);
  // The same for rows of several tables at once, in one transaction: the rows one report carried
  // leave together, so a kill never leaves half of them to be sent again.
  bool clearRowsInTables(const std::vector<std::pair<std::string, std::vector<int64_t>>>& rowsByTable);
  void clearSdDataInTable(const std::string& table, const std::string& sid);
  void clearAllSdDataInTable(const std::string& table);
  void clearSdDataInTableWithVersion(const std::string& table, const std::string& version, const std::string& sid);
  void clearStDataInTable(const std::string& table, const std::string& version, const std::string& sid);

  static std::string isHas(const char* text) { return text ? text : ""; }
  static std::optional<std::string> AESEncryptData(const std::string& text) {
    return LKStoreFile::AESEncryptData(text);
  }
  static std::string AESDecryptData(const std::string& text) { return LKStoreFile::AESDecryptData(text); }
  static std::string getAESKey() { return LKStoreFile::getAESKey(); }

 private:
  void prepareConnection(sqlite3* db);
  bool knownTable(const std::string& table) const;
  bool runDelete(const std::string& table, const std::string& sql, const std::vector<SqlValue>& values);
  platform::Value errorRows(const std::vector<SqlRow>& rows);
  platform::Value eventRows(const std::vector<SqlRow>& rows);
  platform::Value sessionRows(const std::vector<SqlRow>& rows, bool withProperties);

  LKStoreFile file_;
};

// The key check every store runs when it opens a connection: compares the canary with the
// current key and, when it no longer decrypts, runs `emptyEncryptedTables` and writes a fresh
// identifier and canary.
void lkStoreKeyCheck(const std::function<void()>& emptyEncryptedTables);

}  // namespace larkspur
