#pragma once
// A clickhouse-server of the test's own: started on free ports of 127.0.0.1 with a temporary
// configuration and data folder, a user "collector" with a password, stopped with SIGTERM
// (or killed, for tests of a store that goes away), and started again on the same ports and
// data. ClickHouseServer::start() throws ClickHouseUnavailable, with the reason and the
// server's log, when the program is missing or does not answer within 60 seconds; tests skip
// then, saying so.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace testing_support {

class TempDir;

class ClickHouseUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ClickHouseServer {
 public:
  ClickHouseServer();
  ~ClickHouseServer();  // stops it
  ClickHouseServer(const ClickHouseServer&) = delete;
  ClickHouseServer& operator=(const ClickHouseServer&) = delete;

  void start();
  // SIGTERM, then SIGKILL after 30 seconds.
  void stop();
  // SIGKILL at once: what a crash or a pulled plug looks like to its clients.
  void kill();

  int httpPort() const { return httpPort_; }
  // The collector's --store for database `database`.
  std::string storeUrl(const std::string& database) const;
  std::string log() const;

 private:
  void waitUntilReady();
  void reap(int signal);

  std::unique_ptr<TempDir> folder_;
  int httpPort_ = 0, tcpPort_ = 0;
  std::string password_;
  pid_t pid_ = -1;
};

}  // namespace testing_support
