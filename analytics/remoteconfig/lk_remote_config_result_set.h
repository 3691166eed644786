#pragma once
// LKRemoteConfigResultSet: a cursor over the rows of a query. `next` steps to the next row; the
// column readers answer the current row's values by index or by column name (nothing, zero or
// null for a missing column). The set closes its statement when it ends or is destroyed and
// tells its connection, which closes the sets still open when it closes. Used on the
// connection's thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "analytics/remoteconfig/lk_remote_config_error.h"
#include "analytics/remoteconfig/lk_remote_config_statement.h"
#include "platform/foundation/value.h"

namespace larkspur {

class LKRemoteConfigDatabase;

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

}  // namespace larkspur
