// The server's event lists for real: a collector's imprint file names event ids, the library
// takes the lists from its answer into their files and version settings, drops exactly the
// listed ids from then on, keeps them across a restart, and lets everything through again once
// the collector stops sending them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/collector_process.h"
#include "tests/support/database_rows.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

using testing_support::CollectorProcess;
using testing_support::queryDatabase;
using testing_support::runProgram;
namespace fs = std::filesystem;

namespace {

class EventListsFromTheCollector : public ::testing::Test {
 protected:
  void launch(const std::string& script) {
    auto run = runProgram({DEMO_PROGRAM},
                          {{"PLATFORM_SANDBOX_ROOT", sandbox.path().string()},
                           {"LARKSPUR_COLLECTOR", collector.url()},
                           {"LARKSPUR_CA_FILE", collector.caFile().string()}},
                          script);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  void serveLists(const std::string& lists) {
    std::ofstream(collector.imprintFile())
        << R"({"version": 2, "properties": {"report_policy": "1", "defcon": "0")" << lists << "}}";
  }
  std::set<std::string> deliveredEvents() {
    std::set<std::string> ids;
    for (const auto& row : queryDatabase(collector.databaseFile(), "SELECT DISTINCT event_id FROM events")) {
      ids.insert(row[0]);
    }
    return ids;
  }
  fs::path listFile(const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.path())) {
      if (entry.path().parent_path().filename() == "filterConfig" && entry.path().filename() == name) {
        return entry.path();
      }
    }
    return {};
  }

  testing_support::TempDir sandbox;
  CollectorProcess collector;
};

}  // namespace

TEST_F(EventListsFromTheCollector, ListedIdsAreDroppedUntilTheListsAreWithdrawn) {
  serveLists(R"(, "ekv_wl": ["kept", "blocked"], "ekv_bl": ["blocked"])");
  // The first launch receives the lists with the answers to its uploads.
  launch("start demo-key e2e\nevent first\nsend 20\n");
  EXPECT_FALSE(listFile("ekv_wl").empty());
  EXPECT_FALSE(listFile("ekv_bl").empty());

  // A new launch keeps them: only the white-listed id that is not black-listed passes.
  launch("start demo-key e2e\nevent kept\nevent blocked\nevent other\nsend 20\n");
  EXPECT_EQ(deliveredEvents(), (std::set<std::string>{"first", "kept"}));

  // Lists sent as null are withdrawn, files included; every id passes again.
  serveLists(R"(, "ekv_wl": null, "ekv_bl": null)");
  launch("start demo-key e2e\nevent kept\nsend 20\n");
  launch("start demo-key e2e\nevent other\nevent blocked\nsend 20\n");
  EXPECT_TRUE(listFile("ekv_wl").empty());
  EXPECT_TRUE(listFile("ekv_bl").empty());
  EXPECT_EQ(deliveredEvents(), (std::set<std::string>{"first", "kept", "other", "blocked"}));
}
