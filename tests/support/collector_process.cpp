/*
 * Starts the collector program as a child with fork and exec, its standard output on a pipe and
 * its standard error in a log file. The constructor blocks until the collector's "listening" line
 * gives the port and the CA file. waitUntilReady() reads the pipe until that line arrives or 60
 * seconds pass. stop() ends the child with SIGTERM through endChild, closes the pipe and keeps the
 * exit status for later calls. The log and the default data folder live in scratch_, so they
 * outlast stop().
 */
#include "tests/support/collector_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/foundation/atomic_file.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReadyTimeout = std::chrono::seconds(60);
constexpr auto kStopTimeout = std::chrono::seconds(30);

}  // namespace

CollectorProcess::CollectorProcess() : CollectorProcess(Options{}) {}

CollectorProcess::CollectorProcess(Options options)
    : options_(std::move(options)), scratch_(std::make_unique<TempDir>()) {
  dataFolder_ = options_.dataFolder.value_or(scratch_->path() / "data");
  logFile_ = scratch_->path() / "collector.log";
  // With --port 0 no port is passed in; the port in use is read back from the collector's output.
  std::vector<std::string> arguments{COLLECTOR_PROGRAM, "--data", dataFolder_.string(), "--host", "127.0.0.1",
                                     "--port",          "0"};
  if (options_.imprintFile) arguments.insert(arguments.end(), {"--imprint", options_.imprintFile->string()});
  arguments.insert(arguments.end(), options_.arguments.begin(), options_.arguments.end());
  std::vector<char*> argv;
  // The argv pointers are built before fork, so the child needs no allocation between fork and
  // exec.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  // Flushing the stdio buffers before fork keeps pending output from being written twice, once by
  // each process.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    int log = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int nothing = ::open("/dev/null", O_RDONLY);
    // Exit code 127 marks a failed setup or exec; the parent then sees the pipe close and reports
    // the log.
    if (log < 0 || nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(ends[1], 1) < 0 || ::dup2(log, 2) < 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  output_ = ends[0];
  if (pid_ < 0) {
    ::close(output_);
    throw std::runtime_error("fork failed");
  }
  try {
    waitUntilReady();
  } catch (...) {
    // stop() ends and reaps the child, because a constructor that throws gets no destructor call.
    stop();
    throw;
  }
}

CollectorProcess::~CollectorProcess() { stop(); }

void CollectorProcess::waitUntilReady() {
  auto deadline = Clock::now() + kReadyTimeout;
  std::string text;
  for (;;) {
    if (auto start = text.find("listening "); start != std::string::npos) {
      if (auto end = text.find('\n', start); end != std::string::npos) {
        std::string line = text.substr(start, end - start);  // listening https://127.0.0.1:PORT ca=PATH
        auto ca = line.find(" ca=");
        auto colon = line.rfind(':', ca);
        if (ca == std::string::npos || colon == std::string::npos) {
          throw std::runtime_error("the collector's line is not understood: " + line);
        }
        port_ = std::stoi(line.substr(colon + 1, ca - colon - 1));
        // "page http://127.0.0.1:PORT/" comes before it when asked for.
        if (auto page = text.find("page http://127.0.0.1:"); page != std::string::npos && page < start) {
          pagePort_ = std::stoi(text.substr(page + 22));
        }
        caFile_ = line.substr(ca + 4);
        return;
      }
    }
    // The time left becomes the poll timeout, so the 60-second limit holds across many short
    // reads.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw std::runtime_error("the collector did not become ready; its log:\n" + log());
    pollfd ready{output_, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    // A timeout or an interrupted poll loops back to the deadline check.
    if (polled <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(output_, buffer, sizeof(buffer));
    // End of file means the child closed its standard output, as happens when it exits or its exec
    // fails.
    if (n == 0) throw std::runtime_error("the collector ended before it was ready; its log:\n" + log());
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
}

std::string CollectorProcess::hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string CollectorProcess::url() const { return "https://" + hostAndPort(); }

std::filesystem::path CollectorProcess::imprintFile() const {
  return options_.imprintFile.value_or(dataFolder_ / "imprint.json");
}

std::string CollectorProcess::log() const { return platform::readWholeFile(logFile_).value_or(""); }

bool CollectorProcess::logShows(const std::string& text, double seconds) const {
  // Every 10 ms the whole log file is read again, so text written before the call also counts.
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    if (log().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int CollectorProcess::stop() {
  // A second stop() returns the status kept from the first.
  if (pid_ <= 0) return status_;
  status_ = endChild(pid_, SIGTERM, kStopTimeout);
  pid_ = -1;
  ::close(output_);
  output_ = -1;
  return status_;
}

}  // namespace testing_support
