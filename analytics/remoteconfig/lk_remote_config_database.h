#pragma once
// LKRemoteConfigDatabase: one SQLite connection of the remote-configuration store, with statement
// caching, binding from lists and dictionaries, a time-bounded busy retry and transactions.
// Failures answer NO or nothing and are written to the log (when `logsErrors`). A connection is
// not thread-safe: one thread (in the library, the queue of its LKRemoteConfigDatabaseQueue) uses
// it at a time.

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analytics/remoteconfig/lk_remote_config_error.h"
#include "analytics/remoteconfig/lk_remote_config_result_set.h"
#include "analytics/remoteconfig/lk_remote_config_statement.h"
#include "platform/foundation/value.h"

namespace larkspur {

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

}  // namespace larkspur
