#pragma once
// LKStoreFile: what the two record stores share: one SQLite file reached through two
// connections (one for the main thread, one for every other thread), opened on first use with
// write-ahead logging; statements prepared once per connection and reused; every value bound as
// a parameter; failures logged with the library's log keys; a corrupt file deleted and made
// anew; and the encryption of stored values under the key derived from the device identifier.

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace larkspur {

using SqlValue = std::variant<std::nullptr_t, std::string, int64_t>;
// A result row: one entry per column, nothing for NULL.
using SqlRow = std::vector<std::optional<std::string>>;

class LKStoreFile {
 public:
  // `prepare` runs on every newly opened connection (tables, upgrade, key check).
  LKStoreFile(std::filesystem::path path, std::function<void(sqlite3*)> prepare);
  ~LKStoreFile();
  LKStoreFile(const LKStoreFile&) = delete;
  LKStoreFile& operator=(const LKStoreFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The calling thread's connection, opened when needed; null when the file cannot be opened.
  sqlite3* dbhandle();
  // Opens one connection slot (true: main thread's); logs when it is open already.
  void open(bool mainThread);
  void close(bool mainThread);
  // Closes both connections, deletes the file (with its write-ahead log) and reopens the
  // background connection.
  void reset();

  // Runs one statement on the calling thread's connection; false (logged) on failure. A corrupt
  // file is reset.
  bool runSql(const std::string& sql, const std::vector<SqlValue>& values = {});
  bool runSqlOn(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values = {});
  // The rows of a SELECT; empty (logged) on failure.
  std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& values = {});
  std::vector<SqlRow> queryOn(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values = {});
  // The first column of the first row as an integer; 0 on any failure.
  int64_t count(const std::string& sql, const std::vector<SqlValue>& values = {});

  // Everything the calling thread writes inside `work` goes into one transaction.
  void inTransaction(const std::function<void()>& work);
  // All or nothing: the writes of `work` are kept only when it answers true and the transaction
  // commits; otherwise they are rolled back. Answers whether they were kept.
  bool transaction(const std::function<bool()>& work);

  // Stored-value encryption (Base64 of AES-128-CBC under the store key); decrypting anything
  // that does not decrypt gives the empty text.
  static std::optional<std::string> AESEncryptData(const std::string& text);
  // The same under a key already derived (writers of several values derive it once).
  static std::optional<std::string> AESEncryptData(const std::string& text, const std::string& key);
  static std::string AESDecryptData(const std::string& text);
  static std::string getAESKey();
  // The key text for an identifier: positions 1 to 8 with each digit d turned into 10 - d (0
  // stays 0), then the same eight mirrored; empty for identifiers shorter than 9 characters.
  static std::string keyForIdentifier(const std::string& identifier);

  // A column of a result row as text (NULL and missing columns read as the empty text), and the
  // same decrypted.
  static std::string columnText(const SqlRow& row, size_t column);
  static std::string decryptedColumn(const SqlRow& row, size_t column);
  // A value to bind in its encrypted form; one the cipher refuses is bound as NULL (it reads back
  // as the empty text, as any undecryptable value does).
  static SqlValue encryptedValue(const std::string& plain, const std::string& key = getAESKey());

 private:
  struct Connection;
  Connection& slotForCaller();
  Connection& slot(bool mainThread);
  void open(Connection& connection);
  void close(Connection& connection);
  sqlite3_stmt* statement(Connection& connection, const std::string& sql);
  bool isCorruption(int code) const { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }
  void handleCorruption(int code);

  std::filesystem::path path_;
  std::function<void(sqlite3*)> prepare_;
  std::unique_ptr<Connection> main_;
  std::unique_ptr<Connection> background_;
  std::atomic<bool> resetting_{false};
};

}  // namespace larkspur
