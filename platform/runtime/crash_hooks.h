#pragma once
// Crash hooks: what the program writes when it dies of an uncaught C++ exception or a fatal
// signal (SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE).
//
// A signal handler may only make async-signal-safe calls, so everything a crash report needs is
// prepared beforehand: the file's path and first lines (prepareCrashFile) and a short note that
// the program keeps current (setCrashNote). At the crash the handler writes the header, the
// note, the signal, the time and the raw call stack to that file with plain system calls, puts
// back the handler that was there before and raises the signal again, so the program ends as it
// would have (or the program's own earlier handler runs). A later launch reads the file
// (readCrashFile) and removes it.
//
// An uncaught exception writes the same file, with its what() as the reason, and then calls the
// installed callback on the crashing thread, where ordinary code may still run; then the
// previous terminate handler ends the process (normally by SIGABRT).
//
// Threads: install, prepare and note from any thread. Only the first crashing thread writes; a
// second one waits for the process to end rather than write over it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Once per process; later calls only replace the callback.
void installCrashHooks(std::function<void(const std::string& reason)> onUncaughtException);
bool crashHooksInstalled();

// Where the next crash is written and what it begins with (lines ending in '\n').
void prepareCrashFile(const std::filesystem::path& path, const std::string& header);
// A line or lines written after the header; at most kCrashNoteCapacity bytes are kept.
inline constexpr size_t kCrashNoteCapacity = 1024;
void setCrashNote(const std::string& note);

// A crash file read back: the header's and note's "key value" lines, and what the crash wrote.
struct CrashReport {
  std::map<std::string, std::string> fields;  // every "key value" line before the stack
  int signal = 0;
  int64_t timeMs = 0;  // when it died, milliseconds since 1970; 0 when not written
  std::string reason;  // the exception's what(); empty for a signal
  std::vector<std::string> stack;
};
// Reads what it can of a file, however far the crash got in writing it.
std::optional<CrashReport> readCrashFile(const std::filesystem::path& path);

// The name of a fatal signal ("SIGSEGV"), or "SIG<number>".
std::string signalName(int signal);

}  // namespace platform
