#pragma once
// A real larkspur-collector for a test: started on 127.0.0.1 on a free port with a fresh data
// folder of its own (so a fresh certificate authority and database), and stopped with SIGTERM.
//
// Contract:
// - The constructor returns once the collector listens (it printed its "listening" line); it
//   throws std::runtime_error, with the collector's log, when the program does not start or
//   does not become ready within 60 seconds.
// - port(), hostAndPort() ("127.0.0.1:PORT") and url() ("https://127.0.0.1:PORT") say where
//   it listens (pagePort() the page's own port, with --page-port); caFile() is the
//   certificate authority a client must trust; databaseFile() is
//   its SQLite file (readable while it runs); imprintFile() the imprint file it reads (edit it
//   and the next answer carries the change).
// - stop() sends SIGTERM and waits for the process (killing it after 30 seconds); it returns
//   the exit status (0 after an orderly stop, -1 when it did not exit normally). The destructor
//   stops it when the test did not. The data folder stays until the object is destroyed, so
//   the database can be read after stop(), and a second CollectorProcess can be started on the
//   same folder with Options::dataFolder.
// - log() is what the collector wrote to standard error so far (one line per request).
//   logShows(text) waits for a line: a request's line is written just after its answer went
//   out, so a test holding the answer may look a moment too early.
// - Needs the build's larkspur-collector (link the test_collector library).

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class TempDir;

class CollectorProcess {
 public:
  struct Options {
    // The data folder to use; a new temporary one when not given.
    std::optional<std::filesystem::path> dataFolder;
    // An imprint file (--imprint); the collector's default imprint.json otherwise.
    std::optional<std::filesystem::path> imprintFile;
    // More command-line arguments, e.g. {"--max-body", "4096"}.
    std::vector<std::string> arguments;
  };

  CollectorProcess();
  explicit CollectorProcess(Options options);
  ~CollectorProcess();
  CollectorProcess(const CollectorProcess&) = delete;
  CollectorProcess& operator=(const CollectorProcess&) = delete;

  int port() const { return port_; }
  // The plain-HTTP page port when it was asked for (--page-port), else 0.
  int pagePort() const { return pagePort_; }
  std::string hostAndPort() const;
  std::string url() const;
  const std::filesystem::path& caFile() const { return caFile_; }
  const std::filesystem::path& dataFolder() const { return dataFolder_; }
  std::filesystem::path databaseFile() const { return dataFolder_ / "collector.db"; }
  std::filesystem::path imprintFile() const;
  std::string log() const;
  // Whether the log holds `text` within `seconds`.
  bool logShows(const std::string& text, double seconds = 10) const;
  // The process while it runs, for a test that signals it itself; -1 once stopped.
  pid_t pid() const { return pid_; }

  int stop();

 private:
  void waitUntilReady();

  Options options_;
  std::unique_ptr<TempDir> scratch_;  // the log, and the data folder when none was given
  std::filesystem::path dataFolder_;
  std::filesystem::path logFile_;
  pid_t pid_ = -1;
  int output_ = -1;  // the read end of the collector's standard output
  int port_ = 0;
  int pagePort_ = 0;
  std::filesystem::path caFile_;
  int status_ = -1;
};

}  // namespace testing_support
