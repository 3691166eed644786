#pragma once
// The platform log: one timestamped line per message to standard error (debug lines only with
// PLATFORM_LOG_LEVEL=debug; "warning" or "error" quiet it further), and to the system
// journal when one is running. Tests can capture lines with LogCapture.
//
// Threads: any thread may log; each line is written whole with one write. Only the hand-over to
// live captures runs under a lock, so a capture must not log from `add`.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { Debug, Info, Warning, Error };

void logMessage(LogLevel level, std::string_view message);
void logf(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

inline void logDebug(std::string_view message) { logMessage(LogLevel::Debug, message); }
inline void logInfo(std::string_view message) { logMessage(LogLevel::Info, message); }
inline void logWarning(std::string_view message) { logMessage(LogLevel::Warning, message); }
inline void logError(std::string_view message) { logMessage(LogLevel::Error, message); }

// While alive, every logged line is also kept here (and still written out).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // True when some captured line contains `text`.
  bool contains(std::string_view text) const;

  void add(std::string_view line);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace platform
