/*
 * Wraps one prepared SQLite statement as a row cursor for LKRemoteConfigDatabase. nextWithError
 * steps the statement; on anything but a row it records why in the error, if one is given, and
 * closes the set. Closing resets the statement, drops it and tells the parent connection through
 * resultSetDidClose. After that, every reader sees no statement and returns its empty value. Name
 * lookups go through a lower-cased map from name to index that is built on first use, and the
 * typed readers fall back to zero, nothing or null for an index outside the columns.
 */
#include "analytics/remoteconfig/lk_remote_config_result_set.h"

#include <cctype>

#include "analytics/remoteconfig/lk_remote_config_database.h"
#include "platform/foundation/log.h"

namespace larkspur {

using platform::Value;

LKRemoteConfigResultSet::LKRemoteConfigResultSet(std::shared_ptr<LKRemoteConfigStatement> statement,
                                                 LKRemoteConfigDatabase* parent)
    : statement_(std::move(statement)), parent_(parent) {}

LKRemoteConfigResultSet::~LKRemoteConfigResultSet() { close(); }

bool LKRemoteConfigResultSet::nextWithError(LKRemoteConfigError* error) {
  // A closed set has no statement, so stepping it again simply answers false.
  if (!statement_ || !statement_->statement) return false;
  int code = sqlite3_step(statement_->statement);
  if (code == SQLITE_ROW) return true;
  sqlite3* db = parent_ ? parent_->sqliteHandle() : nullptr;
  const char* message = db ? sqlite3_errmsg(db) : "no database";
  // Busy and locked both report as busy, with the connection's path when it has one.
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    platform::logf(platform::LogLevel::Error, "%s:%d Database busy (%s)", __func__, __LINE__,
                   parent_ && parent_->databasePath() ? parent_->databasePath()->c_str() : "");
    platform::logError("Database busy");
    if (error) *error = {"LKRemoteConfigDatabase", code, message};
  } else if (code == SQLITE_ERROR) {
    platform::logf(platform::LogLevel::Error, "Error calling sqlite3_step (%d: %s) rs", code, message);
    if (error) *error = {"LKRemoteConfigDatabase", code, message};
  } else if (code == SQLITE_MISUSE) {
    platform::logf(platform::LogLevel::Error, "Error calling sqlite3_step (%d: %s) rs", code, message);
    if (error)
      *error = parent_ ? LKRemoteConfigError{"LKRemoteConfigDatabase", code, message}
                       : LKRemoteConfigError{"LKRemoteConfigDatabase", SQLITE_MISUSE, "parentDB does not exist"};
  } else if (code != SQLITE_DONE) {
    platform::logf(platform::LogLevel::Error, "Unknown error calling sqlite3_step (%d: %s) rs", code, message);
    if (error) *error = {"LKRemoteConfigDatabase", code, message};
  }
  close();
  return false;
}

bool LKRemoteConfigResultSet::hasAnotherRow() const {
  return statement_ && statement_->statement && sqlite3_errcode(sqlite3_db_handle(statement_->statement)) == SQLITE_ROW;
}

void LKRemoteConfigResultSet::close() {
  if (statement_) {
    // The statement is reset before it is released, so any other holder of the shared pointer can
    // step it from the start again.
    statement_->reset();
    statement_.reset();
  }
  if (parent_) {
    auto* parent = parent_;
    // parent_ is cleared before the callback, so a second close, such as the one the destructor
    // makes after an earlier close, does not notify the connection twice.
    parent_ = nullptr;
    parent->resultSetDidClose(this);
  }
}

int LKRemoteConfigResultSet::columnCount() const {
  return statement_ && statement_->statement ? sqlite3_column_count(statement_->statement) : 0;
}

int LKRemoteConfigResultSet::columnIndexForName(const std::string& name) {
  auto lower = [](std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  if (!namesBuilt_) {
    // The map is built once from the statement's column names, lower-cased so that "TS" and "ts"
    // match; when names repeat, the last column with that name wins.
    for (int i = 0; i < columnCount(); ++i) columnNames_[lower(columnNameForIndex(i))] = i;
    namesBuilt_ = true;
  }
  std::string key = lower(name);
  auto found = columnNames_.find(key);
  if (found != columnNames_.end()) return found->second;
  // Returning -1 makes every by-name reader fall through validIndex to its empty value.
  platform::logf(platform::LogLevel::Warning, "Warning: I could not find the column named '%s'.", key.c_str());
  return -1;
}

std::string LKRemoteConfigResultSet::columnNameForIndex(int index) const {
  if (!validIndex(index)) return "";
  const char* name = sqlite3_column_name(statement_->statement, index);
  return name ? name : "";
}

bool LKRemoteConfigResultSet::validIndex(int index) const { return index >= 0 && index < columnCount(); }

int LKRemoteConfigResultSet::intForColumnIndex(int index) const {
  return validIndex(index) ? sqlite3_column_int(statement_->statement, index) : 0;
}

int64_t LKRemoteConfigResultSet::longLongIntForColumnIndex(int index) const {
  return validIndex(index) ? sqlite3_column_int64(statement_->statement, index) : 0;
}

uint64_t LKRemoteConfigResultSet::unsignedLongLongIntForColumnIndex(int index) const {
  // Reinterprets the signed 64-bit value, so -1 reads as 18446744073709551615.
  return static_cast<uint64_t>(longLongIntForColumnIndex(index));
}

double LKRemoteConfigResultSet::doubleForColumnIndex(int index) const {
  return validIndex(index) ? sqlite3_column_double(statement_->statement, index) : 0.0;
}

bool LKRemoteConfigResultSet::columnIndexIsNull(int index) const {
  return !validIndex(index) || sqlite3_column_type(statement_->statement, index) == SQLITE_NULL;
}

std::optional<std::string> LKRemoteConfigResultSet::stringForColumnIndex(int index) const {
  if (columnIndexIsNull(index)) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_->statement, index));
  if (!text) return std::nullopt;
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement_->statement, index)));
}

std::optional<double> LKRemoteConfigResultSet::dateForColumnIndex(int index) const {
  if (columnIndexIsNull(index)) return std::nullopt;
  // With a date formatter on the connection, dates are stored as text and parsed; otherwise the
  // column is taken as seconds since 1970.
  if (parent_ && parent_->hasDateFormatter()) {
    auto text = stringForColumnIndex(index);
    return text ? parent_->dateFromString(*text) : std::nullopt;
  }
  return doubleForColumnIndex(index);
}

std::optional<platform::Bytes> LKRemoteConfigResultSet::dataForColumnIndex(int index) const {
  if (columnIndexIsNull(index)) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement_->statement, index));
  int size = sqlite3_column_bytes(statement_->statement, index);
  // SQLite gives a null pointer for a zero-length blob, which is answered as empty bytes rather
  // than nothing.
  return bytes ? platform::Bytes(bytes, bytes + size) : platform::Bytes{};
}

std::optional<Value> LKRemoteConfigResultSet::objectForColumnIndex(int index) const {
  if (!validIndex(index)) return std::nullopt;
  switch (sqlite3_column_type(statement_->statement, index)) {
    case SQLITE_INTEGER:
      return Value(longLongIntForColumnIndex(index));
    case SQLITE_FLOAT:
      return Value(doubleForColumnIndex(index));
    case SQLITE_BLOB:
      // The column is known to be a blob here, so dataForColumnIndex has a value to dereference.
      return platform::dataValue(*dataForColumnIndex(index));
    case SQLITE_NULL:
      return Value();
    default:
      // SQLITE_TEXT and any other type come back as a string.
      return Value(stringForColumnIndex(index).value_or(""));
  }
}

Value LKRemoteConfigResultSet::resultDictionary() const {
  // sqlite3_data_count is zero when the statement has no current row, for example before the first
  // next or after the last row.
  if (!statement_ || !statement_->statement || sqlite3_data_count(statement_->statement) <= 0) {
    platform::logWarning("Warning: There seem to be no columns in this set.");
    return Value();
  }
  Value row = Value::object();
  // Columns that share a name collapse into one key, and the last one wins.
  for (int i = 0; i < columnCount(); ++i) row[columnNameForIndex(i)] = *objectForColumnIndex(i);
  return row;
}

}  // namespace larkspur
