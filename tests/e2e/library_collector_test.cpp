// The whole road of the library, for real: larkspur-demo records through the public interface,
// its envelopes travel over HTTPS to a real larkspur-collector, and the collector's database must
// then hold exactly what was recorded, decoded, each once, under the right sessions.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/foundation/json.h"
#include "tests/support/collector_process.h"
#include "tests/support/database_rows.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

using platform::Value;
using testing_support::CollectorProcess;
using testing_support::queryDatabase;
using testing_support::Rows;
using testing_support::runProgram;

namespace {

class LibraryToCollector : public ::testing::Test {
 protected:
  // One launch of the demo with a script; its standard error when it failed.
  void launch(const std::string& script) {
    auto run = runProgram({DEMO_PROGRAM, "--log"},
                          {{"PLATFORM_SANDBOX_ROOT", sandbox.path().string()},
                           {"LARKSPUR_COLLECTOR", collector.url()},
                           {"LARKSPUR_CA_FILE", collector.caFile().string()}},
                          script);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("larkspur error"), std::string::npos) << run.err;
  }
  Rows rows(const std::string& sql) { return queryDatabase(collector.databaseFile(), sql); }

  testing_support::TempDir sandbox;
  CollectorProcess collector;
};

}  // namespace

TEST_F(LibraryToCollector, EverythingRecordedArrivesOnceUnderItsSession) {
  launch(R"(start demo-key e2e
activate
event purchase book
event search {"query": "lamps", "hits": 12}
counted score 7 {"level": "3"}
timed load 250 splash
begin video intro
end video intro
begin-keyed download file-1 {"size": 10}
end-keyed download file-1
page home 3
page-begin settings
wait 0.2
page-end settings
sign-in alice mail
event after-sign-in
deep-link app://open?x=1
resign
send
activate
event second-session
terminate
)");
  // The next launch delivers what the last one ended with.
  launch("start demo-key e2e\nsend\n");

  // The first envelope of an installation went to the configuration route.
  auto routes = rows("SELECT path FROM envelopes ORDER BY id");
  ASSERT_FALSE(routes.empty());
  EXPECT_EQ(routes[0][0], "/zcfg");

  std::multiset<std::string> events;
  std::map<std::string, std::string> sessionOf;
  for (const auto& row : rows("SELECT event_id, session_id FROM events")) {
    events.insert(row[0]);
    sessionOf[row[0]] = row[1];
  }
  EXPECT_EQ(events, (std::multiset<std::string>{"purchase", "search", "score", "load", "video", "download",
                                                "after-sign-in", "_$!deep_link", "second-session"}));
  auto score = rows("SELECT event_json FROM events WHERE event_id = 'score'");
  ASSERT_EQ(score.size(), 1u);
  auto decoded = platform::parseJson(score[0][0]);
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)["__ct__"], "7");
  EXPECT_EQ((*decoded)["level"], "3");

  // Three sessions ended: the first (cut by the sign-in), the one after it, and the one the
  // terminate ended. Each once; every event and page sits in the session it was recorded in.
  std::set<std::string> ended;
  for (const auto& row : rows("SELECT session_id FROM sessions")) EXPECT_TRUE(ended.insert(row[0]).second) << row[0];
  EXPECT_EQ(ended.size(), 3u);
  std::set<std::string> used{sessionOf["purchase"], sessionOf["after-sign-in"], sessionOf["second-session"]};
  EXPECT_EQ(used, ended);
  for (const char* first : {"search", "score", "load", "video", "download"}) {
    EXPECT_EQ(sessionOf[first], sessionOf["purchase"]) << first;
  }
  EXPECT_EQ(sessionOf["_$!deep_link"], sessionOf["after-sign-in"]);

  auto pages = rows("SELECT page_name, session_id FROM pages ORDER BY ts");
  ASSERT_EQ(pages.size(), 2u) << [&] {
    std::string all;
    for (const auto& row : rows("SELECT session_id, session_json FROM sessions")) all += row[0] + " " + row[1] + "\n";
    for (const auto& row : pages) all += "page " + row[0] + " " + row[1] + "\n";
    all += "purchase in " + sessionOf["purchase"] + "\n";
    return all;
  }();
  EXPECT_EQ(pages[0][0], "home");
  EXPECT_EQ(pages[1][0], "settings");
  EXPECT_EQ(pages[0][1], sessionOf["purchase"]);
  EXPECT_EQ(pages[1][1], sessionOf["purchase"]);

  // No envelope was stored twice.
  auto duplicates = rows("SELECT guid, COUNT(*) FROM envelopes GROUP BY guid, checksum HAVING COUNT(*) > 1");
  EXPECT_TRUE(duplicates.empty());
}
