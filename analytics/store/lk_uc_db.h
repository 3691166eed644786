#pragma once
// LKUcDB: "uc.db", the cache of envelope contents that were parked instead of packed ("__ct"),
// drained oldest first. Same skeleton as LKUaDB: two connections, encrypted contents, key check.

#include <optional>
#include <string>

#include "analytics/store/lk_store_file.h"
#include "platform/foundation/value.h"

namespace larkspur {

class LKUcDB {
 public:
  static LKUcDB& sharedInstance();
  explicit LKUcDB(std::filesystem::path path);

  LKStoreFile& file() { return file_; }
  sqlite3* dbhandle() { return file_.dbhandle(); }
  void initlizeDB(bool mainThread) { file_.open(mainThread); }
  void closeDB(bool mainThread) { file_.close(mainThread); }
  void resetDB() { file_.reset(); }
  bool runSql(const std::string& sql) { return file_.runSql(sql); }
  bool existColumnName(const std::string& column, const std::string& table);

  void verifyCTTableWithName(const std::string& table);
  void verifySCTTableWithName(const std::string& table);
  // Answers whether the row was stored.
  bool insertToTable(const std::string& table, const std::string& content, const std::string& header,
                     const std::string& type);
  // The oldest row: [{"id", "context", "header", "type"}], or an empty list.
  platform::Value loadEtTable(const std::string& table);
  void clearDataInTable(const std::string& table, const std::string& rowId);
  int64_t rowCountInTable(const std::string& table);

  static std::string isHas(const char* text) { return text ? text : ""; }
  static std::optional<std::string> AESEncryptData(const std::string& text) {
    return LKStoreFile::AESEncryptData(text);
  }
  static std::string AESDecryptData(const std::string& text) { return LKStoreFile::AESDecryptData(text); }
  static std::string getAESKey() { return LKStoreFile::getAESKey(); }

 private:
  bool validTable(const std::string& table) const;
  LKStoreFile file_;
};

}  // namespace larkspur
