// A host that ends at an awkward moment keeps everything it recorded: terminating while active,
// returning from main with events still on their way, quick focus changes from a thread of its
// own, and the lifecycle hooks of a host without a window. Each case runs a real host program
// and then reads its record store: every event stored, every session closed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/support/collector_process.h"
#include "tests/support/database_rows.h"
#include "tests/support/https_test_server.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

using testing_support::queryDatabase;
using testing_support::runProgram;
namespace fs = std::filesystem;

namespace {

fs::path storeIn(const fs::path& sandbox) {
  for (const auto& entry : fs::recursive_directory_iterator(sandbox)) {
    if (entry.path().filename() == "ua.db") return entry.path();
  }
  return {};
}

int64_t count(const fs::path& store, const std::string& sql) {
  return std::stoll(queryDatabase(store, sql).at(0).at(0));
}

struct Case {
  const char* what;
  std::vector<std::string> steps;
  int64_t events, sessions;
};

}  // namespace

TEST(RecordsAtTheEdges, WhatAHostRecordedIsStoredHoweverItEnds) {
  const Case cases[] = {
      {"terminate while active", {"events:3", "terminate"}, 3, 1},
      {"return from main with events on their way", {"events:30"}, 30, 1},
      {"return from main after a burst", {"events:1000"}, 1000, 1},
      // The first activation finds the session start-up began; each resign ends one.
      {"quick focus changes from a host thread", {"cycles:5"}, 0, 5},
      {"a host without a window: resign ends the session start-up began",
       {"events:1", "resign", "activate", "events:1"},
       2,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir sandbox;
    std::vector<std::string> arguments{EDGE_HOST_PROGRAM};
    arguments.insert(arguments.end(), c.steps.begin(), c.steps.end());
    auto run = runProgram(arguments, {{"PLATFORM_SANDBOX_ROOT", sandbox.path().string()}});
    ASSERT_EQ(run.status, 0) << run.err;
    fs::path store = storeIn(sandbox.path());
    ASSERT_FALSE(store.empty());
    EXPECT_EQ(count(store, "SELECT COUNT(*) FROM __et"), c.events);
    EXPECT_EQ(count(store, "SELECT COUNT(*) FROM __sd"), c.sessions);
    EXPECT_EQ(count(store, "SELECT COUNT(*) FROM __sd WHERE __f IS NULL"), 0) << "a session left open";
    // Nothing the library wrote was left half-way: no temporary file outlives its write.
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.path())) {
      std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.rfind('.', 0) == 0 && name.find(".plist.") != std::string::npos) << entry.path();
    }
  }
}

// Records wait in memory for a batch, but only for a bounded time: a host killed a while after
// recording a few events has them all in its store.
TEST(RecordsAtTheEdges, RecordsOlderThanTheMemoryBoundSurviveAKill) {
  testing_support::TempDir sandbox;
  auto run = runProgram({EDGE_HOST_PROGRAM, "events:3", "sleep:2500", "kill"},
                        {{"PLATFORM_SANDBOX_ROOT", sandbox.path().string()}});
  ASSERT_EQ(run.signal, SIGKILL) << run.err;
  fs::path store = storeIn(sandbox.path());
  ASSERT_FALSE(store.empty());
  EXPECT_EQ(count(store, "SELECT COUNT(*) FROM __et"), 3);
}

// Nothing the library keeps is readable by other users, whatever the umask: the container, its
// folders, the stores with their journals, the settings and the outbox.
TEST(RecordsAtTheEdges, EverythingTheLibraryKeepsIsPrivateWhateverTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    testing_support::TempDir sandbox;
    mode_t previous = ::umask(mask);
    auto run =
        runProgram({EDGE_HOST_PROGRAM, "events:12", "resign"}, {{"PLATFORM_SANDBOX_ROOT", sandbox.path().string()}});
    ::umask(previous);
    ASSERT_EQ(run.status, 0) << run.err;
    size_t looked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.path())) {
      auto others = entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all);
      EXPECT_EQ(others, fs::perms::none) << entry.path();
      ++looked;
    }
    EXPECT_GT(looked, 5u);
  }
}

// A short program that records and just returns, with no lifecycle call and no delivery of its
// own, has its records sent by its next start: the store kept them, and start-up makes the
// program active, which asks for a collection.
TEST(RecordsAtTheEdges, WhatAProgramKeptAtItsEndIsSentAtItsNextStart) {
  testing_support::TempDir sandbox;
  testing_support::CollectorProcess collector;
  std::map<std::string, std::string> environment{{"PLATFORM_SANDBOX_ROOT", sandbox.path().string()},
                                                 {"LARKSPUR_COLLECTOR", collector.url()},
                                                 {"LARKSPUR_CA_FILE", collector.caFile().string()}};
  auto first = runProgram({EDGE_HOST_PROGRAM, "events:2"}, environment);
  ASSERT_EQ(first.status, 0) << first.err;
  auto second = runProgram({EDGE_HOST_PROGRAM, "deliver:30"}, environment);
  ASSERT_EQ(second.status, 0) << "the second start did not deliver: " << second.err;
  auto db = collector.databaseFile();
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM events WHERE event_id IN ('e0', 'e1')"), 2);
  EXPECT_GE(count(db, "SELECT COUNT(*) FROM sessions"), 1);
}

// A delivery that cannot reach its collector gives up when its time is over and says why: each
// failed upload once, not once for every retry, and then that what is left goes at the next start.
TEST(RecordsAtTheEdges, ADeliveryThatCannotReachItsCollectorSaysWhyOnce) {
  testing_support::TempDir sandbox;
  std::string nobody = "https://127.0.0.1:" + std::to_string(testing_support::unusedPort());
  auto run = runProgram({EDGE_HOST_PROGRAM, "log", "events:2", "resign", "deliver:3"},
                        {{"PLATFORM_SANDBOX_ROOT", sandbox.path().string()}, {"LARKSPUR_COLLECTOR", nobody}});
  EXPECT_EQ(run.status, 3) << run.err;
  std::istringstream lines(run.err);
  std::set<std::string> errors;
  size_t uploadFailures = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("larkspur error: ", 0) != 0) continue;
    EXPECT_TRUE(errors.insert(line).second) << "said again: " << line;
    if (line.find("The upload failed: ") != std::string::npos) ++uploadFailures;
  }
  EXPECT_GE(uploadFailures, 1u) << run.err;
  EXPECT_TRUE(
      errors.count("larkspur error: Not everything was delivered within 3 seconds; what is left is sent at "
                   "the next start. Any upload that failed meanwhile is logged above."))
      << run.err;
}
