// The collector's remote-configuration endpoints: /v1/fetch answers the document of
// remote-config.json and follows its edits; /ablog stores exposure reports, each once, and
// refuses a list it cannot store whole.

#include <gtest/gtest.h>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/json.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/collector_fixture.h"
#include "tools/collector/remote_config_routes.h"

using namespace collector_test;
using platform::Value;

namespace {

// Fixture adding the two remote-config endpoints to CollectorTest's running collector, whose post,
// query and count helpers these tests use.
class CollectorRemoteConfig : public CollectorTest {
 protected:
  // Writing this file inside the running collector's data folder changes what later fetches
  // answer.
  std::filesystem::path configFile() { return collector().dataFolder() / "remote-config.json"; }
  // Checks the status and content type, then returns the parsed answer; a body that does not parse
  // yields a default Value, so the caller's comparison fails instead of the test crashing.
  Value fetched() {
    auto response = post("/v1/fetch", R"({"appkey":"k","lkid":"d"})", {{"Content-Type", "application/json"}});
    EXPECT_EQ(response.status, 200) << bodyText(response);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    return platform::parseJson(bodyText(response)).value_or(Value());
  }
  // Returns the response unchecked so tests can send malformed lists and read the refusal.
  platform::HttpResponse report(const std::string& body) {
    return post("/ablog", body, {{"Content-Type", "application/json"}});
  }
};

}  // namespace

// A fresh data folder only pins the kind of "ts", not its value, while "cc" must be an empty list.
TEST_F(CollectorRemoteConfig, FetchAnswersTheFileAndFollowsItsEdits) {
  // A fresh data folder gets an empty configuration named by the file's time.
  Value first = fetched();
  EXPECT_EQ(first["cc"], Value::array());
  EXPECT_TRUE(first["ts"].is_number_integer());

  // "ts" is not an integer here, so the equality below also shows the number is answered as the
  // file holds it.
  Value document = {{"ts", 1234.5}, {"cc", {{{"k", "color"}, {"v", "blue"}, {"e", 12}, {"g", 3}}}}};
  // The atomic write keeps the collector from reading a partly written file.
  ASSERT_TRUE(platform::writeFileAtomically(configFile(), document.dump()));
  EXPECT_EQ(fetched(), document);

  // A file that does not read keeps the last good configuration, and the log says why.
  ASSERT_TRUE(platform::writeFileAtomically(configFile(), R"({"cc": [{"k": "color"}]})"));
  // The new file's entry lacks "v", so the answer is still the document written before.
  EXPECT_EQ(fetched(), document);
  EXPECT_TRUE(collector().logShows("entry 1 of \"cc\" has no \"v\""));

  // The header claims JSON, but the body is not; the refusal is one plain-text line ending in a
  // newline.
  auto refused = post("/v1/fetch", "not json", {{"Content-Type", "application/json"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(bodyText(refused), "the body is not a JSON object\n");
}

TEST_F(CollectorRemoteConfig, AFileThatCannotServeIsRefusedWithItsReason) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"[]", "not a JSON object"},
      {R"({"ts": 1})", "\"cc\" is not a list"},
      {R"({"cc": [7]})", "entry 1 of \"cc\" is not an object"},
      {R"({"cc": [{"v": 1}]})", "has no text \"k\""},
      {R"({"cc": [{"k": "a", "v": null}]})", "has no \"v\""},
      {R"({"cc": [{"k": "a", "v": 1, "e": 5}]})", "one of \"e\" and \"g\" without the other"},
      {R"({"cc": [{"k": "a", "v": 1, "e": "5", "g": 1}]})", "\"e\" and \"g\" are numbers"},
      {R"({"cc": [], "ts": "now"})", "\"ts\" is not a number"},
  };
  // Each case calls fetchAnswerOf directly, with no server. A case passes only if it throws
  // RemoteConfigFileError whose message contains the reason; a case that returns is reported as
  // accepted.
  for (const auto& c : cases) {
    try {
      collector::fetchAnswerOf(c.text, 0);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const collector::RemoteConfigFileError& error) {
      // Only a fragment of each message is matched, since the full text also names things such as
      // the entry number.
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.text << ": " << error.what();
    }
  }
  // At start-up the collector does not run with such a file.
  testing_support::TempDir folder;
  ASSERT_TRUE(platform::writeFileAtomically(folder.path() / "remote-config.json", "[]"));
  // The program is expected to exit with status 1 rather than serve, and to print the same reason
  // text fetchAnswerOf gives, prefixed by the file name.
  auto run = testing_support::runProgram({COLLECTOR_PROGRAM, "--data", folder.path().string(), "--port", "0"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("remote-config.json: the file is not a JSON object"), std::string::npos) << run.err;
}

TEST_F(CollectorRemoteConfig, ExposuresAreStoredOnceEachAndABadListNotAtAll) {
  // color carries the optional appkey and lkid, and size omits them and has an object value; the
  // table below shows NULL for the missing pair and the value's JSON text in value_json.
  const std::string color =
      R"({"clientTs":1700000000123,"key":"color","value":"blue","expId":12,"groupId":3,"appkey":"k","lkid":"d"})";
  const std::string size = R"({"clientTs":1700000000456,"key":"size","value":{"w":2},"expId":12,"groupId":4})";
  auto stored = report("[" + color + "," + size + "]");
  EXPECT_EQ(stored.status, 200);
  // "stored" counts rows newly inserted by this request.
  EXPECT_EQ(bodyText(stored), R"({"stored":2})");
  // The same report again (its answer was lost): accepted, kept once.
  EXPECT_EQ(bodyText(report("[" + color + "]")), R"({"stored":0})");
  // Ordered by id, which is insertion order; value_json keeps JSON text, so the string blue keeps
  // its quotes.
  EXPECT_EQ(query("SELECT key, value_json, exp_id, group_id, client_ts, appkey, lkid FROM ab_exposures ORDER BY id"),
            (Rows{{"color", R"("blue")", "12", "3", "1700000000123", "k", "d"},
                  {"size", R"({"w":2})", "12", "4", "1700000000456", "NULL", "NULL"}}));

  struct Case {
    std::string body;
    const char* reason;
  } cases[] = {
      {"{}", "the body is not a JSON list"},
      {"[]", "a request carries 1 to 1000 reports"},
      {"[" + color + ",7]", "a report is not a JSON object"},
      {R"([{"key":"","expId":1,"groupId":1}])", "a report has no \"key\""},
      {R"([{"key":"a","expId":"1","groupId":1}])", "a report's \"expId\" is not a number"},
      {R"([{"key":"a","expId":1,"groupId":1,"clientTs":"x"}])", "a report's \"clientTs\" is not a number"},
      {R"([{"key":"a","expId":1,"groupId":1,"lkid":5}])", "a report's \"lkid\" is not a text"},
  };
  // Each body must get status 400 and exactly its reason followed by a newline.
  for (const auto& c : cases) {
    auto refused = report(c.body);
    EXPECT_EQ(refused.status, 400) << c.body;
    EXPECT_EQ(bodyText(refused), std::string(c.reason) + "\n") << c.body;
  }
  // Still the two earlier rows: no refused body stored anything, not even the valid color report
  // that opened one of them.
  EXPECT_EQ(count("ab_exposures"), 2);
}

// Only checks that each text appears somewhere in the --help output.
TEST_F(CollectorRemoteConfig, HelpDocumentsTheEndpointsTheFileAndTheTable) {
  auto help = testing_support::runProgram({COLLECTOR_PROGRAM, "--help"});
  ASSERT_EQ(help.status, 0);
  for (const char* text :
       {"POST /v1/fetch", "POST /ablog", "remote-config.json", "CREATE TABLE IF NOT EXISTS ab_exposures"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
}
