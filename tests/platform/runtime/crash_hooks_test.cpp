// The crash hooks in a child process that really crashes: the program still ends with the signal
// it would have ended with, the crash file holds what was prepared and what happened, a handler
// the program had before still runs, and two threads crashing at once leave one whole file.

#include "platform/runtime/crash_hooks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

void resetFatalSignals() {
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::signal(signal, SIG_DFL);
}

[[noreturn]] void throwBadThing() { throw std::runtime_error("bad\nthing"); }
// Called through a pointer, so that the compiler does not see the throw the caller forbids.
void (*volatile thrower)() = throwBadThing;

void fault() {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
}

// In the child: hooks over default actions, a prepared file and a note, then `crash`.
void crashWith(const std::filesystem::path& file, void (*crash)()) {
  resetFatalSignals();
  platform::installCrashHooks(nullptr);
  platform::prepareCrashFile(file, "image_name child\n");
  platform::setCrashNote("session s-1\n");
  crash();
}

}  // namespace

TEST(CrashHooksDeathTest, TheProgramEndsAsItWouldHaveAndTheFileSaysWhy) {
  struct Case {
    const char* what;
    void (*crash)();
    int signal;
    const char* reason;
  };
  const Case cases[] = {
      {"abort on a second thread", [] { std::thread([] { std::abort(); }).join(); }, SIGABRT, ""},
      {"a fault on a second thread", [] { std::thread(fault).join(); }, SIGSEGV, ""},
      {"an uncaught exception", [] { []() noexcept { thrower(); }(); }, SIGABRT, "bad\nthing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir folder;
    auto file = folder.path() / "1.crash";
    EXPECT_EXIT(crashWith(file, c.crash), testing::KilledBySignal(c.signal), "");
    auto report = platform::readCrashFile(file);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->fields["image_name"], "child");
    EXPECT_EQ(report->fields["session"], "s-1");
    EXPECT_EQ(report->signal, c.signal);
    EXPECT_GT(report->timeMs, 0);
    EXPECT_EQ(report->reason, c.reason);
    EXPECT_FALSE(report->stack.empty());
  }
}

TEST(CrashHooksDeathTest, AHandlerTheProgramHadBeforeStillRuns) {
  testing_support::TempDir folder;
  auto file = folder.path() / "2.crash";
  EXPECT_EXIT(
      {
        resetFatalSignals();
        ::signal(SIGABRT, [](int) { _exit(42); });
        platform::installCrashHooks(nullptr);
        platform::prepareCrashFile(file, "");
        std::abort();
      },
      testing::ExitedWithCode(42), "");
  auto report = platform::readCrashFile(file);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->signal, SIGABRT);
}

TEST(CrashHooksDeathTest, TwoThreadsCrashingAtOnceLeaveOneWholeFile) {
  testing_support::TempDir folder;
  auto file = folder.path() / "3.crash";
  EXPECT_EXIT(crashWith(file,
                        [] {
                          static std::atomic<int> ready{0};
                          auto crashTogether = [] {
                            ready.fetch_add(1);
                            while (ready.load() < 2) {
                            }
                            fault();
                          };
                          std::thread first(crashTogether), second(crashTogether);
                          first.join();
                          second.join();
                        }),
              testing::KilledBySignal(SIGSEGV), "");
  auto report = platform::readCrashFile(file);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->signal, SIGSEGV);
  EXPECT_EQ(report->fields["session"], "s-1");
  EXPECT_FALSE(report->stack.empty());
}

TEST(CrashHooks, AFileCutShortIsReadAsFarAsItGoes) {
  testing_support::TempDir folder;
  auto file = folder.path() / "4.crash";
  std::ofstream(file) << "image_name x\nsession s\nsignal 11\nti";
  auto report = platform::readCrashFile(file);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->signal, 11);
  EXPECT_EQ(report->timeMs, 0);
  EXPECT_TRUE(report->stack.empty());
  EXPECT_FALSE(platform::readCrashFile(folder.path() / "missing.crash"));
}
