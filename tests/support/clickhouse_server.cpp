/*
 * Runs a private ClickHouse server for tests. The constructor picks two free ports and a
 * per-process password, and writes config.xml and users.xml into a temporary folder. start()
 * spawns the program with that configuration and polls its HTTP /ping until it answers. stop() and
 * kill() share reap(), which ends the child through endChild and clears pid_. start() can then run
 * again on the same ports and data, which stay until the object is destroyed.
 */
#include "tests/support/clickhouse_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/foundation/atomic_file.h"
#include "tests/support/child_process.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace testing_support {

namespace {

constexpr const char* kProgram = "/usr/sbin/clickhouse-server";
using Clock = std::chrono::steady_clock;

// Whether GET /ping on the port answers "Ok.".
bool answersPing(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A 2-second receive timeout keeps a server that accepts but never replies from stalling the
  // readiness loop.
  timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const char request[] = "GET /ping HTTP/1.0\r\n\r\n";
    char answer[512] = "";
    if (::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL) > 0) {
      // With HTTP/1.0 and MSG_WAITALL, recv returns when the server closes the connection, the
      // buffer fills or the timeout passes, so the whole short reply is searched at once.
      ssize_t n = ::recv(fd, answer, sizeof(answer) - 1, MSG_WAITALL);
      ok = n > 0 && std::string(answer, static_cast<size_t>(n)).find("Ok.") != std::string::npos;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

ClickHouseServer::ClickHouseServer() : folder_(std::make_unique<TempDir>()) {
  httpPort_ = unusedPort();
  // Separate unusedPort() calls may return the same number, so the TCP port is drawn again until
  // it differs from the HTTP port.
  do {
    tcpPort_ = unusedPort();
  } while (tcpPort_ == httpPort_);
  // The password includes the process id and the HTTP port, so two servers get different
  // passwords, whether in different processes or on different ports.
  password_ = "test-" + std::to_string(::getpid()) + "-" + std::to_string(httpPort_);
  const std::string root = folder_->path().string();
  platform::writeFileAtomically(folder_->path() / "config.xml", R"(<?xml version="1.0"?>
<yandex>
  <logger><level>warning</level><log>)" + root + R"(/server.log</log><errorlog>)" +
                                                                    root +
                                                                    R"(/error.log</errorlog></logger>
  <http_port>)" + std::to_string(httpPort_) + R"(</http_port>
  <tcp_port>)" + std::to_string(tcpPort_) + R"(</tcp_port>
  <listen_host>127.0.0.1</listen_host>
  <path>)" + root + R"(/data/</path>
  <tmp_path>)" + root + R"(/tmp/</tmp_path>
  <user_files_path>)" + root + R"(/user_files/</user_files_path>
  <format_schema_path>)" + root + R"(/format_schemas/</format_schema_path>
  <mark_cache_size>67108864</mark_cache_size>
  <users_config>)" + root + R"(/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <timezone>UTC</timezone>
</yandex>
)");
  platform::writeFileAtomically(folder_->path() / "users.xml", R"(<?xml version="1.0"?>
<yandex>
  <profiles><default></default></profiles>
  <users>
    <collector>
      <password>)" + password_ + R"(</password>
      <networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </collector>
  </users>
  <quotas><default></default></quotas>
</yandex>
)");
}

ClickHouseServer::~ClickHouseServer() { stop(); }

std::string ClickHouseServer::storeUrl(const std::string& database) const {
  return "clickhouse://collector:" + password_ + "@127.0.0.1:" + std::to_string(httpPort_) + "/" + database;
}

std::string ClickHouseServer::log() const {
  return platform::readWholeFile(folder_->path() / "console.log").value_or("") +
         platform::readWholeFile(folder_->path() / "error.log").value_or("");
}

void ClickHouseServer::start() {
  if (pid_ > 0) return;
  // A missing program raises ClickHouseUnavailable rather than a plain error, which tests use to
  // skip.
  if (::access(kProgram, X_OK) != 0) throw ClickHouseUnavailable(std::string(kProgram) + " is not installed");
  std::string config = "--config-file=" + (folder_->path() / "config.xml").string();
  std::string console = (folder_->path() / "console.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, and standard output and error both go to console.log, which log()
  // reads together with error.log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>(kProgram), config.data(), nullptr};
  int failed = posix_spawn(&pid_, kProgram, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    // pid_ is reset so that reap() and a later start() see no running child.
    pid_ = -1;
    throw ClickHouseUnavailable(std::string(kProgram) + " could not be started");
  }
  try {
    waitUntilReady();
  } catch (...) {
    reap(SIGKILL);
    throw;
  }
}

void ClickHouseServer::waitUntilReady() {
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    int status = 0;
    // A child that already exited is reaped here, and clearing pid_ keeps reap() from signalling
    // it again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw ClickHouseUnavailable("clickhouse-server ended at its start; its log:\n" + log());
    }
    if (answersPing(httpPort_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Both failure messages carry the server's log, so the reason a test skipped can be read from
  // its output.
  throw ClickHouseUnavailable("clickhouse-server did not answer within 60 seconds; its log:\n" + log());
}

void ClickHouseServer::reap(int signal) {
  // reap() does nothing before start() and after a stop, so stop(), kill() and the destructor may
  // be called in any order and more than once.
  if (pid_ <= 0) return;
  endChild(pid_, signal, std::chrono::seconds(30));
  pid_ = -1;
}

void ClickHouseServer::stop() { reap(SIGTERM); }

void ClickHouseServer::kill() { reap(SIGKILL); }

}  // namespace testing_support
