/*
 * Turns each message into one line carrying a timestamp, program name, process and thread ids, and
 * level. The line goes to standard error when the level passes the environment threshold, and to
 * the systemd journal when built with it and its socket exists. The bare message is then handed to
 * every live LogCapture. Captures register in a process-lifetime list under one mutex, and each
 * capture also locks its own lines.
 */
#include "platform/foundation/log.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/foundation/clock.h"
#include "platform/foundation/no_destructor.h"

#ifdef PLATFORM_HAVE_JOURNAL
#include <systemd/sd-journal.h>
#endif

namespace platform {
namespace {

std::mutex& captureMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<LogCapture*>& captures() {
  // Never destroyed, so log lines written while statics are torn down at exit still find the list.
  static NoDestructor<std::vector<LogCapture*>> all;
  return *all;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "info";
}

#ifdef PLATFORM_HAVE_JOURNAL
bool journalRunning() {
  // The socket is checked once per process; a journal started later is not noticed.
  static const bool running = [] {
    struct stat info {};
    return ::stat("/run/systemd/journal/socket", &info) == 0;
  }();
  return running;
}

// These are syslog priorities: debug 7, info 6, warning 4, error 3.
int journalPriority(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return 7;
    case LogLevel::Info:
      return 6;
    case LogLevel::Warning:
      return 4;
    case LogLevel::Error:
      return 3;
  }
  return 6;
}
#endif

// Debug lines reach standard error only when PLATFORM_LOG_LEVEL=debug (they are frequent, e.g. a
// playback tick); the journal and captures always get them.
LogLevel stderrThreshold() {
  static const LogLevel threshold = [] {
    // Read once; an unset or unrecognised value means Info.
    const char* setting = std::getenv("PLATFORM_LOG_LEVEL");
    std::string name = setting ? setting : "";
    if (name == "debug") return LogLevel::Debug;
    if (name == "warning") return LogLevel::Warning;
    if (name == "error") return LogLevel::Error;
    return LogLevel::Info;
  }();
  return threshold;
}

std::string programName() {
  static const NoDestructor<std::string> name([] {
    char path[256] = {};
    // readlink writes no terminator, so one byte is kept spare and the length comes from its
    // result. On failure the name is "process".
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string full = n > 0 ? std::string(path, static_cast<size_t>(n)) : "process";
    auto slash = full.rfind('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
  }());
  return *name;
}

}  // namespace

void logMessage(LogLevel level, std::string_view message) {
  double now = Clock::secondsSince1970();
  time_t seconds = static_cast<time_t>(now);
  // For now = 1700000000.25: seconds = 1700000000 and millis = 250.
  int millis = static_cast<int>((now - static_cast<double>(seconds)) * 1000.0);
  struct tm local {};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);

  char prefix[128];
  // A prefix longer than 127 characters is cut off by snprintf rather than overflowing.
  std::snprintf(prefix, sizeof(prefix), "%s.%03d %s[%d:%ld] %s: ", stamp, millis, programName().c_str(),
                static_cast<int>(::getpid()), static_cast<long>(::syscall(SYS_gettid)), levelName(level));
  std::string line = prefix;
  line.append(message);
  line += '\n';
  // One write per line keeps lines from different threads whole.
  if (level >= stderrThreshold()) {
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  }

#ifdef PLATFORM_HAVE_JOURNAL
  if (journalRunning()) {
    // Copied because a string_view need not be null-terminated. Passing it through "%s" keeps
    // percent signs in the message from acting as directives.
    std::string text(message);
    sd_journal_print(journalPriority(level), "%s", text.c_str());
  }
#endif

  std::lock_guard lock(captureMutex());
  // Captures receive the message without the prefix. The lock also keeps a capture from being
  // destroyed while it is being filled.
  for (auto* capture : captures()) capture->add(message);
}

void logf(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // A first pass over a copy measures the length, since vsnprintf consumes the va_list it is
  // given.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative length (a bad format) logs an empty message.
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // size() + 1 lets vsnprintf write its terminator into the byte std::string keeps after its
  // contents.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  logMessage(level, text);
}

LogCapture::LogCapture() {
  std::lock_guard lock(captureMutex());
  captures().push_back(this);
}

LogCapture::~LogCapture() {
  std::lock_guard lock(captureMutex());
  auto& all = captures();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

void LogCapture::add(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

}  // namespace platform
