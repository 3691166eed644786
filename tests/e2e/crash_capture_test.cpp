// Crash capture for real: larkspur-demo crashes on purpose (an uncaught exception, abort and a
// segmentation fault on a second thread), ends with the signal it would have ended with, and
// its next launch records the crash once, closes the session it ended, runs the crash callback
// and delivers the error to a real collector.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <vector>

#include "tests/support/collector_process.h"
#include "tests/support/database_rows.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

using testing_support::CollectorProcess;
using testing_support::queryDatabase;
using testing_support::runProgram;
namespace fs = std::filesystem;

namespace {

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Whether `text` is `length` characters of which those at `dashes` are '-' and the others `digit`.
bool shaped(const std::string& text, size_t length, const std::vector<size_t>& dashes, int (*digit)(int)) {
  if (text.size() != length) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = std::find(dashes.begin(), dashes.end(), i) != dashes.end();
    if (dash ? text[i] != '-' : !digit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}
int upperHex(int c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }
int lowerHex(int c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }

// The image facts at the end of a crash context, by their line names.
std::map<std::string, std::string> factsIn(const std::string& context) {
  std::map<std::string, std::string> facts;
  size_t start = context.find("\n\ndSYM UUID: ");
  if (start == std::string::npos) return facts;
  for (const auto& line : testing_support::linesOf(context.substr(start + 2))) {
    size_t colon = line.find(": ");
    if (colon != std::string::npos) facts[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return facts;
}

fs::path storeIn(const fs::path& sandbox) {
  for (const auto& entry : fs::recursive_directory_iterator(sandbox)) {
    if (entry.path().filename() == "ua.db") return entry.path();
  }
  return {};
}

}  // namespace

TEST(CrashCapture, ACrashIsRecordedAtTheNextLaunchAndReachesTheCollectorOnce) {
  struct Case {
    const char* how;
    int signal;
    const char* reason;
  };
  const Case cases[] = {
      {"exception", SIGABRT, "larkspur-demo crashed on purpose"},
      {"abort", SIGABRT, "Application received signal SIGABRT"},
      {"segfault", SIGSEGV, "Application received signal SIGSEGV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    testing_support::TempDir sandbox;
    CollectorProcess collector;
    std::map<std::string, std::string> environment{
        {"PLATFORM_SANDBOX_ROOT", sandbox.path().string()},
        {"LARKSPUR_COLLECTOR", collector.url()},
        {"LARKSPUR_CA_FILE", collector.caFile().string()},
        // The sanitizers would otherwise take the fatal signals themselves and exit with 1.
        {"ASAN_OPTIONS",
         "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
         "allow_user_segv_handler=1:detect_leaks=0"}};
    auto crashed =
        runProgram({DEMO_PROGRAM}, environment,
                   std::string("start demo-key e2e\nevent before-the-crash\nsend 20\ncrash ") + c.how + "\n");
    EXPECT_EQ(crashed.signal, c.signal) << crashed.err;

    auto next = runProgram({DEMO_PROGRAM}, environment, "start demo-key e2e\nsend 20\n");
    ASSERT_EQ(next.status, 0) << next.err;
    // An exception may be recorded on the crashing thread already; a signal only at the next
    // launch. Either way the callback runs once.
    EXPECT_EQ(occurrences(crashed.err + next.err, "the crash callback ran"), 1u) << crashed.err << next.err;

    // The session the crash ended is closed in the record store.
    fs::path store = storeIn(sandbox.path());
    ASSERT_FALSE(store.empty());
    EXPECT_EQ(queryDatabase(store, "SELECT COUNT(*) FROM __sd WHERE __f IS NULL")[0][0], "0");

    auto errors = queryDatabase(collector.databaseFile(), "SELECT context, error_source FROM errors");
    ASSERT_EQ(errors.size(), 1u);
    const std::string& context = errors[0][0];
    EXPECT_EQ(context.rfind(std::string(c.reason) + "\n", 0), 0u) << context;
    auto facts = factsIn(context);
    EXPECT_TRUE(shaped(facts["dSYM UUID"], 36, {8, 13, 18, 23}, upperHex)) << context;
    EXPECT_TRUE(facts["CPU Type"] == "x86_64" || facts["CPU Type"] == "arm64") << context;
    for (const char* address : {"Slide Address", "Base Address"}) {
      const std::string& text = facts[address];
      EXPECT_TRUE(text.rfind("0x", 0) == 0 && shaped(text.substr(2), 16, {}, lowerHex)) << address << ": " << context;
    }
    EXPECT_EQ(facts["Binary Image"], "larkspur-demo");
    EXPECT_EQ(errors[0][1], "1");
    // The session the crash ended reached the collector, closed.
    EXPECT_EQ(queryDatabase(collector.databaseFile(), "SELECT COUNT(*) FROM sessions")[0][0], "1");
    // Nothing is left to record again.
    auto again = runProgram({DEMO_PROGRAM}, environment, "start demo-key e2e\nsend 20\n");
    EXPECT_EQ(occurrences(again.err, "the crash callback ran"), 0u);
    EXPECT_EQ(queryDatabase(collector.databaseFile(), "SELECT COUNT(*) FROM errors")[0][0], "1");
  }
}
