#pragma once
// ClickHouse over its HTTP interface: where it is (clickhouse://USER:PASSWORD@HOST:PORT/DB),
// statements, inserts of JSONEachRow rows, and read-only queries answered as JSON rows. The
// user and password go in ClickHouse's own headers, never in a URL or a log line. Not safe to
// share between threads: each user has a client of its own (or a lock).

#include <httplib.h>

#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace collector {

struct ClickHouseAddress {
  std::string host;
  int port = 8123;
  std::string user = "default";
  std::string password;
  std::string database;

  // "clickhouse://[USER[:PASSWORD]@]HOST[:PORT]/DATABASE" (USER and PASSWORD percent-encoded,
  // an IPv6 HOST in brackets, DATABASE letters, digits and "_"). Throws StoreFailure saying what
  // does not fit.
  static ClickHouseAddress parse(const std::string& url);
  // "http://HOST:PORT/DATABASE", for people: no credentials.
  std::string display() const;
};

// Whether a text is the store URL of ClickHouse.
bool isClickHouseUrl(const std::string& text);

class ClickHouseClient {
 public:
  explicit ClickHouseClient(ClickHouseAddress address);

  const ClickHouseAddress& address() const { return address_; }
  // A statement that answers nothing (CREATE ...). Throws StoreFailure.
  void execute(const std::string& sql);
  // Inserts rows (one JSON object a line) into `table` of the database. Throws StoreFailure;
  // returning means ClickHouse accepted all of them.
  void insert(const std::string& table, const std::string& rows);
  // The rows of a read-only query, each an array of values (64-bit integers as numbers).
  std::vector<std::vector<platform::Value>> select(const std::string& sql);

 private:
  std::string post(const std::string& parameters, const std::string& body);

  ClickHouseAddress address_;
  httplib::Client client_;
};

// A JSON string for a JSONEachRow row that keeps every byte of `text` as it is (ClickHouse
// stores strings as bytes; only quotes, backslashes and control characters are escaped).
std::string clickHouseString(const std::string& text);

}  // namespace collector
