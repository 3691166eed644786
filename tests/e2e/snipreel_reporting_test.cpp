// Snipreel reports its use through the analytics library only when a collector is configured:
// a headless run against a real larkspur-collector delivers one session with the screens shown
// and its events,
// and a run without one leaves no trace of the library at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "tests/support/collector_process.h"
#include "tests/support/database_rows.h"
#include "tests/support/movie_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::queryDatabase;

namespace {

// Cuts and saves the small test movie headless; `collector` adds the environment that names one.
testing_support::ProgramRun cutAndSave(const fs::path& root, const testing_support::CollectorProcess* collector) {
  const char* lsan = std::getenv("LSAN_OPTIONS");
  std::map<std::string, std::string> environment{
      {"LSAN_OPTIONS", (lsan && *lsan ? std::string(lsan) + ":" : "") + "print_suppressions=0"},
      {"PLATFORM_SANDBOX_ROOT", (root / "sandbox").string()},
      {"PLATFORM_VIDEOS_DIR", (root / "Videos").string()},
      {"SDL_AUDIODRIVER", "dummy"}};
  if (collector) {
    environment["LARKSPUR_COLLECTOR"] = collector->url();
    environment["LARKSPUR_CA_FILE"] = collector->caFile().string();
  }
  // With a screenshot the editor's screens are built, and shown screens are reported.
  return testing_support::runProgram({SNIPREEL_PROGRAM, "--headless", media_testing::movies()->h264.string(), "--cut",
                                      "1", "--save", "--screenshot", (root / "editor.png").string()},
                                     environment);
}

bool holdsLibraryFiles(const fs::path& folder) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    auto name = it->path().filename().string();
    if (name == ".larkspur" || name.ends_with(".db")) return true;
  }
  return false;
}

}  // namespace

TEST(SnipreelReporting, ARunDeliversItsSessionAndScreensToTheCollector) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  testing_support::TempDir root;
  testing_support::CollectorProcess collector;
  auto run = cutAndSave(root.path(), &collector);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // delivered in time: nothing to say
  EXPECT_TRUE(holdsLibraryFiles(root.path() / "sandbox"));

  auto rows = [&](const std::string& sql) { return queryDatabase(collector.databaseFile(), sql); };
  auto sessions = rows("SELECT session_id FROM sessions");
  ASSERT_EQ(sessions.size(), 1u) << collector.log();
  auto appkeys = rows("SELECT DISTINCT appkey FROM envelopes");
  ASSERT_EQ(appkeys.size(), 1u);
  EXPECT_EQ(appkeys[0][0], "snipreel-desktop");

  // The home screen, then the editor; the system's navigation container is not a screen.
  std::vector<std::string> pages;
  for (const auto& row : rows("SELECT page_name, session_id FROM pages ORDER BY ts")) {
    pages.push_back(row[0]);
    EXPECT_EQ(row[1], sessions[0][0]) << row[0];
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"ViewController", "VideoController"}));

  // Its own two events, in that session, without any file name.
  std::vector<std::string> events;
  for (const auto& row : rows("SELECT event_id, session_id, event_json FROM events ORDER BY ts")) {
    events.push_back(row[0] + " " + row[2]);
    EXPECT_EQ(row[1], sessions[0][0]) << row[0];
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find("movie_opened"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("\"container\":\"mp4\""), std::string::npos) << events[0];
  EXPECT_NE(events[1].find("clips_saved"), std::string::npos) << events[1];
  EXPECT_NE(events[1].find("\"clips\":2"), std::string::npos) << events[1];
  EXPECT_NE(events[1].find("\"failed\":0"), std::string::npos) << events[1];
}

TEST(SnipreelReporting, WithoutACollectorTheLibraryIsNotStarted) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  testing_support::TempDir root;
  auto run = cutAndSave(root.path(), nullptr);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::exists(root.path() / "Videos"));  // the clips were saved
  EXPECT_FALSE(holdsLibraryFiles(root.path() / "sandbox"));
}
