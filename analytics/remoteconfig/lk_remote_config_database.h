#pragma once
// The SQLite access layer of the remote-configuration store: a connection
// (LKRemoteConfigDatabase) with statement caching, binding from lists and dictionaries, a
// time-bounded busy retry and transactions; prepared statements (LKRemoteConfigStatement); row
// cursors (LKRemoteConfigResultSet); and a serial queue owning one connection
// (LKRemoteConfigDatabaseQueue). Failures answer NO or nothing and are written to the log.

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/value.h"

namespace larkspur {

class LKRemoteConfigDatabase;

struct LKRemoteConfigError {
  std::string domain;
  int code = 0;
  std::string message;
};

class LKRemoteConfigStatement {
 public:
  ~LKRemoteConfigStatement() { close(); }
  sqlite3_stmt* statement = nullptr;
  std::string query;
  int64_t useCount = 0;
  bool inUse = false;

  void close();
  void reset();
  std::string description() const;
};

class LKRemoteConfigResultSet : public std::enable_shared_from_this<LKRemoteConfigResultSet> {
 public:
  LKRemoteConfigResultSet(std::shared_ptr<LKRemoteConfigStatement> statement, LKRemoteConfigDatabase* parent);
  ~LKRemoteConfigResultSet();

  bool next() { return nextWithError(nullptr); }
  bool nextWithError(LKRemoteConfigError* error);
  bool hasAnotherRow() const;
  void close();
  int columnCount() const;
  int columnIndexForName(const std::string& name);
  std::string columnNameForIndex(int index) const;

  int intForColumnIndex(int index) const;
  int64_t longForColumnIndex(int index) const { return longLongIntForColumnIndex(index); }
  int64_t longLongIntForColumnIndex(int index) const;
  uint64_t unsignedLongLongIntForColumnIndex(int index) const;
  bool boolForColumnIndex(int index) const { return intForColumnIndex(index) != 0; }
  double doubleForColumnIndex(int index) const;
  std::optional<std::string> stringForColumnIndex(int index) const;
  std::optional<std::string> UTF8StringForColumnIndex(int index) const { return stringForColumnIndex(index); }
  std::optional<double> dateForColumnIndex(int index) const;  // seconds since 1970
  std::optional<platform::Bytes> dataForColumnIndex(int index) const;
  std::optional<platform::Bytes> dataNoCopyForColumnIndex(int index) const { return dataForColumnIndex(index); }
  bool columnIndexIsNull(int index) const;
  // Integer, real, data or text; null for SQL NULL; nothing for an index out of range.
  std::optional<platform::Value> objectForColumnIndex(int index) const;

  int intForColumn(const std::string& name) { return intForColumnIndex(columnIndexForName(name)); }
  int64_t longForColumn(const std::string& name) { return longForColumnIndex(columnIndexForName(name)); }
  int64_t longLongIntForColumn(const std::string& name) { return longLongIntForColumnIndex(columnIndexForName(name)); }
  uint64_t unsignedLongLongIntForColumn(const std::string& name) {
    return unsignedLongLongIntForColumnIndex(columnIndexForName(name));
  }
  bool boolForColumn(const std::string& name) { return boolForColumnIndex(columnIndexForName(name)); }
  double doubleForColumn(const std::string& name) { return doubleForColumnIndex(columnIndexForName(name)); }
  std::optional<std::string> stringForColumn(const std::string& name) {
    return stringForColumnIndex(columnIndexForName(name));
  }
  std::optional<std::string> UTF8StringForColumn(const std::string& name) { return stringForColumn(name); }
  std::optional<double> dateForColumn(const std::string& name) { return dateForColumnIndex(columnIndexForName(name)); }
  std::optional<platform::Bytes> dataForColumn(const std::string& name) {
    return dataForColumnIndex(columnIndexForName(name));
  }
  std::optional<platform::Bytes> dataNoCopyForColumn(const std::string& name) { return dataForColumn(name); }
  bool columnIsNull(const std::string& name) { return columnIndexIsNull(columnIndexForName(name)); }
  std::optional<platform::Value> objectForColumn(const std::string& name) {
    return objectForColumnIndex(columnIndexForName(name));
  }

  // The row as {column name: value}; null (logged) when there is no row data.
  platform::Value resultDictionary() const;
  platform::Value resultDict() const { return resultDictionary(); }

  const std::string& query() const { return query_; }
  void setQuery(std::string query) { query_ = std::move(query); }
  // The connection forgets a result set it closes by itself.
  void detachFromDatabase() { parent_ = nullptr; }

 private:
  bool validIndex(int index) const;
  std::shared_ptr<LKRemoteConfigStatement> statement_;
  LKRemoteConfigDatabase* parent_;
  std::string query_;
  std::map<std::string, int> columnNames_;
  bool namesBuilt_ = false;
};

class LKRemoteConfigDatabase {
 public:
  // Nothing for an in-memory database, "" for a temporary one.
  explicit LKRemoteConfigDatabase(std::optional<std::string> path = std::nullopt);
  ~LKRemoteConfigDatabase();
  static std::shared_ptr<LKRemoteConfigDatabase> databaseWithPath(std::optional<std::string> path);

  static std::string LKRemoteConfigDBUserVersion() { return "2.7.5"; }
  static uint32_t LKRemoteConfigDBVersion();
  static std::string sqliteLibVersion() { return sqlite3_libversion(); }
  static bool isSQLiteThreadSafe() { return sqlite3_threadsafe() != 0; }

  bool open();
  bool openWithFlags(int flags, const std::optional<std::string>& vfs = std::nullopt);
  bool close();
  bool goodConnection();
  bool databaseExists();
  bool isOpen() const { return open_; }
  const std::optional<std::string>& databasePath() const { return path_; }
  sqlite3* sqliteHandle() const { return db_; }

  // Positional values ("?") or named ones (":name" from the dictionary's keys).
  bool executeUpdate(const std::string& sql, const std::vector<platform::Value>& arguments = {},
                     LKRemoteConfigError* error = nullptr);
  bool executeUpdateWithParameterDictionary(const std::string& sql, const platform::Value& arguments,
                                            LKRemoteConfigError* error = nullptr);
  // A format whose %@, %d, %s ... become "?" placeholders taking the arguments in order.
  bool executeUpdateWithFormat(const std::string& format, const std::vector<platform::Value>& arguments);
  std::shared_ptr<LKRemoteConfigResultSet> executeQuery(const std::string& sql,
                                                        const std::vector<platform::Value>& arguments = {},
                                                        LKRemoteConfigError* error = nullptr);
  std::shared_ptr<LKRemoteConfigResultSet> executeQueryWithParameterDictionary(const std::string& sql,
                                                                               const platform::Value& arguments);
  std::shared_ptr<LKRemoteConfigResultSet> executeQueryWithFormat(const std::string& format,
                                                                  const std::vector<platform::Value>& arguments);
  // Several statements; `block` gets each result row as {column: text or null}; non-zero stops.
  bool executeStatements(const std::string& sql, std::function<int(const platform::Value&)> block = nullptr);
  static void extractSQL(const std::string& format, const std::vector<platform::Value>& arguments, std::string& sql,
                         std::vector<platform::Value>& extracted);

  bool beginTransaction();
  bool commit();
  bool rollback();
  bool inTransaction() const { return inTransaction_; }

  std::string lastErrorMessage() const;
  int lastErrorCode() const;
  int lastExtendedErrorCode() const;
  bool hadError() const;
  LKRemoteConfigError lastError() const;
  int64_t lastInsertRowId() const;
  int changes() const;
  bool interrupt();

  void setMaxBusyRetryTimeInterval(double seconds);
  double maxBusyRetryTimeInterval() const { return maxBusyRetry_; }
  int busyRetryTimeout();
  void setBusyRetryTimeout(int timeout);

  bool shouldCacheStatements() const { return shouldCache_; }
  void setShouldCacheStatements(bool cache);
  std::shared_ptr<LKRemoteConfigStatement> cachedStatementForQuery(const std::string& query);
  void setCachedStatement(const std::shared_ptr<LKRemoteConfigStatement>& statement, const std::string& query);
  void clearCachedStatements();

  // Dates as text in a fixed format (GMT) when set; otherwise as seconds since 1970.
  void setDateFormat(const std::string& strftimeFormat) { dateFormat_ = strftimeFormat; }
  bool hasDateFormatter() const { return dateFormat_.has_value(); }
  std::optional<double> dateFromString(const std::string& text) const;
  std::string stringFromDate(double secondsSince1970) const;

  bool logsErrors = true;
  bool crashOnErrors = false;
  bool traceExecution = false;
  bool checkedOut = false;

  // For result sets.
  void resultSetDidClose(LKRemoteConfigResultSet* resultSet);
  size_t openResultSetCount() const { return openResultSets_.size(); }
  int busyHandler(int count);

 private:
  sqlite3_stmt* prepare(const std::string& sql, LKRemoteConfigError* error);
  bool bind(sqlite3_stmt* statement, const std::string& sql, const std::vector<platform::Value>* list,
            const platform::Value* dictionary, const char* caller);
  void bindValue(sqlite3_stmt* statement, int index, const platform::Value& value);
  bool update(const std::string& sql, const std::vector<platform::Value>* list, const platform::Value* dictionary,
              LKRemoteConfigError* error);
  std::shared_ptr<LKRemoteConfigResultSet> query(const std::string& sql, const std::vector<platform::Value>* list,
                                                 const platform::Value* dictionary, LKRemoteConfigError* error);
  void write(const std::string& line) const;  // failures, when logsErrors
  void trace(const std::string& line) const;  // statements and values, when traceExecution

  std::optional<std::string> path_;
  sqlite3* db_ = nullptr;
  bool open_ = false;
  bool executing_ = false;
  bool inTransaction_ = false;
  bool shouldCache_ = false;
  double maxBusyRetry_ = 2.0;
  double busyStart_ = 0;
  std::optional<std::string> dateFormat_;
  std::map<std::string, std::vector<std::shared_ptr<LKRemoteConfigStatement>>> cachedStatements_;
  std::set<LKRemoteConfigResultSet*> openResultSets_;
};

class LKRemoteConfigDatabaseQueue {
 public:
  // Nothing (logged) when the connection cannot be opened.
  static std::shared_ptr<LKRemoteConfigDatabaseQueue> databaseQueueWithPath(
      const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
      std::optional<std::string> vfs = std::nullopt);
  ~LKRemoteConfigDatabaseQueue();

  // Runs `block` on the queue and waits for it. Calling it from a block already on this queue
  // is a programming error that stops the process.
  void inDatabase(const std::function<void(LKRemoteConfigDatabase&)>& block);
  // Begins an exclusive transaction, runs `block`, then rolls back when it set the flag, else
  // commits.
  void inTransaction(const std::function<void(LKRemoteConfigDatabase&, bool& rollback)>& block);
  void beginTransaction(bool deferred, const std::function<void(LKRemoteConfigDatabase&, bool& rollback)>& block);
  void close();

  const std::string& path() const { return path_; }

  LKRemoteConfigDatabaseQueue(std::string path, int flags, std::optional<std::string> vfs);

 private:
  LKRemoteConfigDatabase* database();
  void runOnQueue(const std::function<void()>& work);

  std::string path_;
  int openFlags_;
  std::optional<std::string> vfs_;
  std::unique_ptr<LKRemoteConfigDatabase> db_;
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace larkspur
