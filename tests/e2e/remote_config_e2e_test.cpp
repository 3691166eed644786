// Remote configuration from end to end: larkspur-demo's config commands, one launch at a time,
// against a real larkspur-collector: defaults, a fetch waiting until activated, reading remote
// over default, the server's "ucc" setting forcing a fetch, and an exposure report that failed
// in one launch sent once in the next.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/foundation/atomic_file.h"
#include "tests/support/collector_process.h"
#include "tests/support/database_rows.h"
#include "tests/support/https_test_server.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

using testing_support::CollectorProcess;
using testing_support::queryDatabase;
using testing_support::Rows;
using testing_support::runProgram;

namespace {

class RemoteConfigDemo : public ::testing::Test {
 protected:
  // One launch of the demo; its standard output.
  std::string launch(const std::string& script, const std::string& url = "") {
    auto run = runProgram({DEMO_PROGRAM, "--log"},
                          {{"PLATFORM_SANDBOX_ROOT", sandbox.path().string()},
                           {"LARKSPUR_COLLECTOR", url.empty() ? collector.url() : url},
                           {"LARKSPUR_CA_FILE", collector.caFile().string()}},
                          script);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }
  void serve(const std::string& document) {
    ASSERT_TRUE(platform::writeFileAtomically(collector.dataFolder() / "remote-config.json", document));
  }
  Rows exposures() {
    return queryDatabase(collector.databaseFile(), "SELECT key, exp_id, group_id, client_ts FROM ab_exposures");
  }

  testing_support::TempDir sandbox;
  CollectorProcess collector;
};

}  // namespace

TEST_F(RemoteConfigDemo, DefaultsThenAFetchedConfigurationOnceActivated) {
  serve(R"({"ts": 1700000000, "cc": [{"k": "color", "v": "blue"}, {"k": "limit", "v": 12}]})");
  EXPECT_EQ(launch(R"(start demo-key demo
config-default color red
config-default size 2
config-get color
config-fetch
config-get color
config-activate
config-get color
config-get size
config-get missing
)"),
            "color = \"red\" (default)\n"
            "config-fetch: fetched, ready to activate\n"
            "color = \"red\" (default)\n"
            "config-activate: done\n"
            "color = \"blue\" (remote)\n"
            "size = 2 (default)\n"
            "missing: none\n");
  // The next launch has both, and a fetch-and-activate replaces the configuration at once.
  serve(R"({"ts": 1700000100, "cc": [{"k": "color", "v": "green"}]})");
  EXPECT_EQ(launch("config-get color\nconfig-get size\nconfig-fetch-activate\nconfig-get color\nconfig-get limit\n"),
            "color = \"blue\" (remote)\n"
            "size = 2 (default)\n"
            "config-fetch-activate: fetched and activated\n"
            "color = \"green\" (remote)\n"
            "limit: none\n");
  EXPECT_TRUE(collector.logShows("POST /v1/fetch 200 configuration for demo-key"));
  // The configuration's database is the user's alone, as everything else the library keeps.
  mode_t previous = ::umask(022);
  launch("config-get color\n");
  ::umask(previous);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.path())) {
    auto others =
        entry.status().permissions() & (std::filesystem::perms::group_all | std::filesystem::perms::others_all);
    EXPECT_EQ(others, std::filesystem::perms::none) << entry.path();
  }

  auto help = runProgram({DEMO_PROGRAM, "--help"});
  for (const char* command :
       {"config-default KEY VALUE", "config-fetch ", "config-activate", "config-fetch-activate", "config-get KEY"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
}

TEST_F(RemoteConfigDemo, TheServersUccSettingForcesAFetch) {
  serve(R"({"ts": 1700000000, "cc": [{"k": "color", "v": "blue"}]})");
  ASSERT_TRUE(platform::writeFileAtomically(collector.imprintFile(),
                                            R"({"properties": {"report_policy": "1", "ucc": "a@b@120@1"}})"));
  // The upload's answer carries the setting; the fetch it forces leaves a ready configuration.
  launch("start demo-key demo\nconfig-get color\nactivate\nresign\nsend\nwait 3\n");
  EXPECT_TRUE(collector.logShows("POST /v1/fetch 200"));
  EXPECT_EQ(launch("config-activate\nconfig-get color\n"), "config-activate: done\ncolor = \"blue\" (remote)\n");
}

TEST_F(RemoteConfigDemo, AnExposureThatFailedIsSentOnceAtTheNextStart) {
  serve(R"({"ts": 1234.9, "cc": [{"k": "color", "v": "blue", "e": 12, "g": 3}]})");
  launch("start demo-key demo\nconfig-fetch-activate\n");
  // Nothing listens where this launch reports: the exposure is kept.
  std::string nowhere = "https://127.0.0.1:" + std::to_string(testing_support::unusedPort());
  EXPECT_EQ(launch("start demo-key demo\nconfig-get color\n", nowhere), "color = \"blue\" (remote)\n");
  EXPECT_TRUE(exposures().empty());
  // The next start sends it (and reading a plain default reports nothing).
  launch("start demo-key demo\nconfig-default size 2\nconfig-get size\n");
  auto sent = exposures();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], "color");
  EXPECT_EQ(sent[0][1], "12");
  EXPECT_EQ(sent[0][2], "3");
  // Sent once: a later start has nothing left to send.
  launch("start demo-key demo\nconfig-get size\n");
  EXPECT_EQ(exposures().size(), 1u);
  EXPECT_TRUE(collector.logShows("POST /ablog 200 1 of 1 exposures stored"));
}
