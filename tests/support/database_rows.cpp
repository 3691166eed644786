/*
 * Runs one query on an SQLite file opened read-only and returns every row it yields, each column
 * as text.
 */
#include "tests/support/database_rows.h"

#include <sqlite3.h>

#include <stdexcept>

namespace testing_support {

Rows queryDatabase(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* database = nullptr;
  Rows rows;
  if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 may return a handle even when it fails, so the handle is closed before
    // throwing.
    sqlite3_close(database);
    throw std::runtime_error("cannot open " + file.string());
  }
  // The program under test may be writing; wait for its transaction as a reader would.
  sqlite3_busy_timeout(database, 5000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(database);
    sqlite3_close(database);
    throw std::runtime_error(sql + ": " + message);
  }
  // The loop ends at the first step that yields no row, whether the query finished or the step
  // failed.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const auto* text = sqlite3_column_text(statement, i);
      // Each value is read through sqlite3_column_text, so numbers arrive as text, and a null
      // pointer stands for SQL NULL.
      row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  sqlite3_close(database);
  return rows;
}

}  // namespace testing_support
