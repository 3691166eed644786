#include "platform/runtime/crash_hooks.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>

#include "platform/foundation/no_destructor.h"

namespace platform {

namespace {

constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kPathCapacity = 4096;
constexpr size_t kHeaderCapacity = 8192;
constexpr int kStackDepth = 64;

// Everything the signal handler reads lives in plain static storage, filled in advance. The
// prepared file and the note each have two slots: writers fill the one not in use and then
// switch, so the handler never reads a slot while it is being written.
struct Prepared {
  char path[kPathCapacity];
  char header[kHeaderCapacity];
  size_t headerLength;
};
struct Note {
  char text[kCrashNoteCapacity];
  size_t length;
};
Prepared preparedSlots[2];
std::atomic<int> preparedSlot{-1};
Note noteSlots[2];
std::atomic<int> noteSlot{-1};
struct sigaction previousActions[NSIG];
std::atomic<bool> installed{false};
// The thread that is writing the crash, so that the abort following an exception it wrote
// goes straight on, while any other crashing thread waits for the end.
std::atomic<pid_t> crashingThread{0};
std::terminate_handler previousTerminate = nullptr;

std::mutex& settersMutex() {
  static NoDestructor<std::mutex> mutex;
  return *mutex;
}
std::function<void(const std::string&)>& uncaughtCallback() {
  static NoDestructor<std::function<void(const std::string&)>> callback;
  return *callback;
}

void writeAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, bytes, length);
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}
void writeText(int fd, const char* text) { writeAll(fd, text, strlen(text)); }
void writeNumber(int fd, int64_t value) {
  char digits[24];
  size_t at = sizeof digits;
  bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (negative) digits[--at] = '-';
  writeAll(fd, digits + at, sizeof digits - at);
}

// Async-signal-safe from here to the end of the file it writes.
void writeCrash(int signal, const char* reason, size_t reasonLength) {
  int slot = preparedSlot.load(std::memory_order_acquire);
  if (slot < 0) return;
  const Prepared& prepared = preparedSlots[slot];
  int fd = open(prepared.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  writeAll(fd, prepared.header, prepared.headerLength);
  if (int note = noteSlot.load(std::memory_order_acquire); note >= 0) {
    writeAll(fd, noteSlots[note].text, noteSlots[note].length);
  }
  writeText(fd, "signal ");
  writeNumber(fd, signal);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  writeText(fd, "\ntime ");
  writeNumber(fd, static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
  writeText(fd, "\n");
  if (reason) {
    writeText(fd, "reason ");
    writeAll(fd, reason, reasonLength);
    writeText(fd, "\n");
  }
  writeText(fd, "stack\n");
  void* frames[kStackDepth];
  int depth = backtrace(frames, kStackDepth);
  backtrace_symbols_fd(frames, depth, fd);
  close(fd);
}

// Whether this thread may write the crash: the first crashing thread does; the same thread
// coming back (an exception it wrote, then abort) goes on without writing; any other one
// sleeps until the first ends the process.
bool claimCrash(bool& alreadyWritten) {
  pid_t self = gettid();
  pid_t expected = 0;
  if (crashingThread.compare_exchange_strong(expected, self)) {
    alreadyWritten = false;
    return true;
  }
  if (expected == self) {
    alreadyWritten = true;
    return true;
  }
  for (;;) pause();
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
  bool alreadyWritten = false;
  claimCrash(alreadyWritten);
  if (!alreadyWritten) writeCrash(signal, nullptr, 0);
  // Put back what was there before and let it act: a fault repeats when the handler returns;
  // a signal that was sent (abort, kill) is sent again.
  struct sigaction previous = previousActions[signal];
  if (previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
  sigaction(signal, &previous, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

std::string escapedLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  return line;
}

std::string unescapedLine(const std::string& line) {
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      text += line[i + 1] == 'n' ? '\n' : line[i + 1];
      ++i;
    } else {
      text += line[i];
    }
  }
  return text;
}

std::string currentExceptionReason() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

[[noreturn]] void onTerminate() {
  bool alreadyWritten = false;
  claimCrash(alreadyWritten);
  if (!alreadyWritten) {
    std::string reason = currentExceptionReason();
    std::string line = escapedLine(reason);
    writeCrash(SIGABRT, line.c_str(), line.size());
    std::function<void(const std::string&)> callback;
    {
      std::unique_lock lock(settersMutex(), std::try_to_lock);
      if (lock.owns_lock()) callback = uncaughtCallback();
    }
    if (callback) {
      try {
        callback(reason);
      } catch (...) {
      }
    }
  }
  if (previousTerminate) previousTerminate();
  std::abort();
}

}  // namespace

void installCrashHooks(std::function<void(const std::string& reason)> onUncaughtException) {
  {
    std::lock_guard lock(settersMutex());
    uncaughtCallback() = std::move(onUncaughtException);
  }
  if (installed.exchange(true)) return;
  // The first backtrace loads the unwinder; done here so that the handler never has to.
  void* frames[2];
  backtrace(frames, 2);
  previousTerminate = std::set_terminate(onTerminate);
  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  // Not reset on entry: another thread that faults while the first writes must find this
  // handler (and wait), not the default action that would end the process mid-write. The
  // handler puts the previous action back itself once the file is written.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // While one crash is written, the other fatal signals wait on this thread: a second fault in
  // the handler then ends the process at once.
  for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kFatalSignals) sigaction(signal, &action, &previousActions[signal]);
}

bool crashHooksInstalled() { return installed.load(); }

void prepareCrashFile(const std::filesystem::path& path, const std::string& header) {
  std::lock_guard lock(settersMutex());
  int next = preparedSlot.load() == 0 ? 1 : 0;
  Prepared& slot = preparedSlots[next];
  std::string pathText = path.string();
  if (pathText.size() >= kPathCapacity) return;
  std::memcpy(slot.path, pathText.c_str(), pathText.size() + 1);
  slot.headerLength = std::min(header.size(), kHeaderCapacity);
  std::memcpy(slot.header, header.data(), slot.headerLength);
  preparedSlot.store(next, std::memory_order_release);
}

void setCrashNote(const std::string& note) {
  std::lock_guard lock(settersMutex());
  int next = noteSlot.load() == 0 ? 1 : 0;
  Note& slot = noteSlots[next];
  slot.length = std::min(note.size(), kCrashNoteCapacity);
  std::memcpy(slot.text, note.data(), slot.length);
  noteSlot.store(next, std::memory_order_release);
}

std::optional<CrashReport> readCrashFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  CrashReport report;
  std::string line;
  bool inStack = false;
  while (std::getline(in, line)) {
    if (inStack) {
      if (!line.empty()) report.stack.push_back(line);
      continue;
    }
    if (line == "stack") {
      inStack = true;
      continue;
    }
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (key == "signal") {
      report.signal = std::atoi(value.c_str());
    } else if (key == "time") {
      report.timeMs = std::atoll(value.c_str());
    } else if (key == "reason") {
      report.reason = unescapedLine(value);
    } else if (!key.empty()) {
      report.fields[key] = value;
    }
  }
  return report;
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGABRT:
      return "SIGABRT";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGTRAP:
      return "SIGTRAP";
  }
  return "SIG" + std::to_string(signal);
}

}  // namespace platform
