#include "analytics/store/lk_store_file.h"

#include <sys/stat.h>

#include <system_error>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/utf8.h"

namespace larkspur {

namespace {
// A statement that meets another connection's lock (another process) is retried this long.
constexpr int kBusyTimeoutMs = 2000;
}  // namespace

struct LKStoreFile::Connection {
  std::recursive_mutex mutex;  // one statement at a time per connection, even if misused
  sqlite3* db = nullptr;
  std::map<std::string, sqlite3_stmt*> statements;
  // The file this connection opened; a different one at the path means it was replaced.
  dev_t device = 0;
  ino_t inode = 0;
};

namespace {
// True when the path still names the file the connection opened.
bool sameFile(const std::filesystem::path& path, dev_t device, ino_t inode) {
  struct stat now {};
  return ::stat(path.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode;
}
}  // namespace

LKStoreFile::LKStoreFile(std::filesystem::path path, std::function<void(sqlite3*)> prepare)
    : path_(std::move(path)),
      prepare_(std::move(prepare)),
      main_(std::make_unique<Connection>()),
      background_(std::make_unique<Connection>()) {}

LKStoreFile::~LKStoreFile() {
  close(true);
  close(false);
}

LKStoreFile::Connection& LKStoreFile::slot(bool mainThread) { return mainThread ? *main_ : *background_; }

LKStoreFile::Connection& LKStoreFile::slotForCaller() { return slot(platform::DispatchQueue::isMainThread()); }

sqlite3* LKStoreFile::dbhandle() {
  Connection& connection = slotForCaller();
  std::lock_guard lock(connection.mutex);
  // A file deleted (or replaced) under an open connection would swallow every later write: start
  // a new one.
  if (connection.db && !sameFile(path_, connection.device, connection.inode)) close(connection);
  if (!connection.db) open(connection);
  return connection.db;
}

void LKStoreFile::open(bool mainThread) {
  Connection& connection = slot(mainThread);
  std::lock_guard lock(connection.mutex);
  if (connection.db) {
    LK_LOG(kLKLogFlagError, "analytics_init_error7");
    return;
  }
  open(connection);
}

void LKStoreFile::open(Connection& connection) {
  std::error_code error;
  std::filesystem::create_directories(path_.parent_path(), error);
  // A write-ahead log left by a deleted file belongs to that file, not to the one made now.
  if (!std::filesystem::exists(path_, error)) {
    std::filesystem::remove(path_.string() + "-wal", error);
    std::filesystem::remove(path_.string() + "-shm", error);
  }
  // The store is the user's alone whatever the umask; SQLite gives its write-ahead log and
  // shared-memory files the mode of the database file.
  LKFileUtility::makePrivateFile(path_);
  // Two tries: when the file turns out not to be a database, the failing statement resets it
  // (deleting it) and the second try opens the fresh file.
  for (int attempt = 0; attempt < 2 && !connection.db; ++attempt) {
    sqlite3* db = nullptr;
    int status = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (status != SQLITE_OK) {
      sqlite3_close(db);
      LK_LOG(kLKLogFlagError, "analytics_init_error6");
      // Only a file that is no database, or a damaged one, is made anew. A failure that passes
      // (no file descriptor left, a busy or full disk) keeps every record: the next use of the
      // store opens it again.
      if (isCorruption(status)) std::filesystem::remove(path_, error);
      return;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    connection.db = db;
    struct stat opened {};
    if (::stat(path_.c_str(), &opened) == 0) {
      connection.device = opened.st_dev;
      connection.inode = opened.st_ino;
    }
    if (!runSqlOn(db, "PRAGMA journal_mode=WAL; ")) continue;  // the reset closed this connection
    if (prepare_) prepare_(db);
  }
}

void LKStoreFile::close(Connection& connection) {
  for (auto& [sql, statement] : connection.statements) sqlite3_finalize(statement);
  connection.statements.clear();
  if (connection.db) sqlite3_close(connection.db);
  connection.db = nullptr;
}

void LKStoreFile::close(bool mainThread) {
  Connection& connection = slot(mainThread);
  std::lock_guard lock(connection.mutex);
  close(connection);
}

void LKStoreFile::reset() {
  if (resetting_.exchange(true)) return;  // the reopen below must not reset again
  {
    std::scoped_lock lock(main_->mutex, background_->mutex);
    close(*main_);
    close(*background_);
    std::error_code error;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path_.string() + suffix, error);
    open(*background_);
  }
  resetting_ = false;
}

void LKStoreFile::handleCorruption(int code) {
  if (isCorruption(code)) reset();
}

sqlite3_stmt* LKStoreFile::statement(Connection& connection, const std::string& sql) {
  auto found = connection.statements.find(sql);
  if (found != connection.statements.end()) return found->second;
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(connection.db, sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  connection.statements[sql] = prepared;
  return prepared;
}

namespace {

void bindAll(sqlite3_stmt* statement, const std::vector<SqlValue>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i + 1);
    if (const auto* text = std::get_if<std::string>(&values[i])) {
      sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else if (const auto* number = std::get_if<int64_t>(&values[i])) {
      sqlite3_bind_int64(statement, index, *number);
    } else {
      sqlite3_bind_null(statement, index);
    }
  }
}

}  // namespace

bool LKStoreFile::runSql(const std::string& sql, const std::vector<SqlValue>& values) {
  sqlite3* db = dbhandle();
  if (!db) return false;
  return runSqlOn(db, sql, values);
}

bool LKStoreFile::runSqlOn(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values) {
  Connection& connection = db == main_->db ? *main_ : *background_;
  int code = SQLITE_OK;
  {
    std::lock_guard lock(connection.mutex);
    if (connection.db != db || !db) return false;
    sqlite3_stmt* prepared = statement(connection, sql);
    if (!prepared) {
      code = sqlite3_errcode(db);
    } else {
      bindAll(prepared, values);
      code = sqlite3_step(prepared);
      sqlite3_reset(prepared);
      sqlite3_clear_bindings(prepared);
      if (code == SQLITE_DONE || code == SQLITE_ROW) return true;
    }
    LK_LOG(kLKLogFlagError, "analytics_init_error9", sql, sqlite3_errmsg(db), code);
  }
  handleCorruption(code);
  return false;
}

std::vector<SqlRow> LKStoreFile::query(const std::string& sql, const std::vector<SqlValue>& values) {
  sqlite3* db = dbhandle();
  if (!db) return {};
  return queryOn(db, sql, values);
}

std::vector<SqlRow> LKStoreFile::queryOn(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values) {
  Connection& connection = db == main_->db ? *main_ : *background_;
  std::vector<SqlRow> rows;
  int code = SQLITE_OK;
  {
    std::lock_guard lock(connection.mutex);
    if (connection.db != db || !db) return rows;
    sqlite3_stmt* prepared = statement(connection, sql);
    if (!prepared) {
      LK_LOG(kLKLogFlagError, "analytics_init_error12", sqlite3_errmsg(db));
      code = sqlite3_errcode(db);
    } else {
      bindAll(prepared, values);
      while ((code = sqlite3_step(prepared)) == SQLITE_ROW) {
        int columns = sqlite3_column_count(prepared);
        SqlRow row;
        row.reserve(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c) {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(prepared, c));
          if (text) {
            row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(prepared, c))));
          } else {
            row.emplace_back(std::nullopt);
          }
        }
        rows.push_back(std::move(row));
      }
      sqlite3_reset(prepared);
      sqlite3_clear_bindings(prepared);
      if (code == SQLITE_DONE) return rows;
      LK_LOG(kLKLogFlagError, "analytics_init_error9", sql, sqlite3_errmsg(db), code);
      rows.clear();
    }
  }
  handleCorruption(code);
  return rows;
}

int64_t LKStoreFile::count(const std::string& sql, const std::vector<SqlValue>& values) {
  auto rows = query(sql, values);
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return 0;
  return std::strtoll(rows[0][0]->c_str(), nullptr, 10);
}

void LKStoreFile::inTransaction(const std::function<void()>& work) {
  sqlite3* db = dbhandle();
  Connection& connection = slotForCaller();
  std::lock_guard lock(connection.mutex);  // keeps other threads' statements out of this transaction
  bool began = db && runSqlOn(db, "BEGIN TRANSACTION");
  work();
  if (began && connection.db == db) runSqlOn(db, "COMMIT TRANSACTION");
}

bool LKStoreFile::transaction(const std::function<bool()>& work) {
  sqlite3* db = dbhandle();
  if (!db) return false;
  Connection& connection = slotForCaller();
  std::lock_guard lock(connection.mutex);
  if (!runSqlOn(db, "BEGIN TRANSACTION")) return false;
  bool done = work();
  if (connection.db != db) return false;  // the file was reset meanwhile
  if (done && runSqlOn(db, "COMMIT TRANSACTION")) return true;
  runSqlOn(db, "ROLLBACK TRANSACTION");
  return false;
}

std::string LKStoreFile::keyForIdentifier(const std::string& identifier) {
  if (identifier.size() < 9) return "";
  std::string half;
  for (size_t i = 1; i <= 8; ++i) {
    char c = identifier[i];
    if (c >= '1' && c <= '9') c = static_cast<char>('0' + (10 - (c - '0')));
    half += c;
  }
  return half + std::string(half.rbegin(), half.rend());
}

std::string LKStoreFile::columnText(const SqlRow& row, size_t column) {
  return column < row.size() && row[column] ? *row[column] : std::string();
}

std::string LKStoreFile::decryptedColumn(const SqlRow& row, size_t column) {
  return AESDecryptData(columnText(row, column));
}

SqlValue LKStoreFile::encryptedValue(const std::string& plain, const std::string& key) {
  auto cipher = AESEncryptData(plain, key);
  return cipher ? SqlValue(*cipher) : SqlValue(nullptr);
}

std::string LKStoreFile::getAESKey() {
  std::string identifier = platform::stringOf(LKConfigureCache::objectWithKey("lkDBKey")).value_or("");
  if (identifier.empty()) identifier = LKUtils::openUDIDString();
  return keyForIdentifier(identifier);
}

std::optional<std::string> LKStoreFile::AESEncryptData(const std::string& text) {
  return AESEncryptData(text, getAESKey());
}

std::optional<std::string> LKStoreFile::AESEncryptData(const std::string& text, const std::string& key) {
  auto cipher = LKUtils::AES128EncryptData(platform::Bytes(text.begin(), text.end()), key);
  if (!cipher) return std::nullopt;
  return LKUtils::encodeBase64(*cipher);
}

std::string LKStoreFile::AESDecryptData(const std::string& text) {
  if (text.empty()) return "";
  auto plain = LKUtils::AES128DecryptData(LKUtils::decodeBase64(text), getAESKey());
  if (!plain) return "";
  // A wrong key now and then still yields valid padding; its bytes are noise, not text.
  std::string decrypted(plain->begin(), plain->end());
  return platform::utf8::isValid(decrypted) ? decrypted : "";
}

}  // namespace larkspur
