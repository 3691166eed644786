/*
 * Two helpers that open their own raw sqlite3 connection on each call and close it before
 * returning, so tests can look at or change a store's file directly. rawRows returns every column
 * as text, with "NULL" for null. rawExec throws std::runtime_error carrying SQLite's message when
 * the statement fails.
 */
#include "tests/analytics/store/store_fixture.h"

#include <stdexcept>

namespace store_testing {

std::vector<std::vector<std::string>> rawRows(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  std::vector<std::vector<std::string>> rows;
  // If the statement fails to prepare, the result is simply no rows, with no error.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        // A null column is given the text "NULL".
        row.emplace_back(text ? text : "NULL");
      }
      rows.push_back(std::move(row));
    }
  }
  // Always run, even if prepare failed; sqlite3_finalize on a null statement does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

void rawExec(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  char* message = nullptr;
  int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // The message is copied before sqlite3_free, and the connection is closed before the throw, so
  // nothing is left open.
  std::string error = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  if (code != SQLITE_OK) throw std::runtime_error(error);
}

}  // namespace store_testing
