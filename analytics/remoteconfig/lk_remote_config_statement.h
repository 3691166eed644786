#pragma once
// LKRemoteConfigStatement: one prepared SQLite statement of a connection, with the query it was
// made from and how often the statement cache handed it out. A statement belongs to its
// connection and is used on that connection's thread only.

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace larkspur {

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

}  // namespace larkspur
