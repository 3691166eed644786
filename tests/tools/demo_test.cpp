// Runs the real larkspur-demo on scripts and reads what it handed to the library's work queue.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/foundation/json.h"
#include "tests/support/log_keys.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

using platform::Value;
using testing_support::runProgram;

namespace {

class Demo : public ::testing::Test {
 protected:
  testing_support::ProgramRun run(const std::string& script,
                                  std::vector<std::string> options = {"--log", "--print-work"}) {
    std::vector<std::string> arguments{DEMO_PROGRAM};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return runProgram(arguments, {{"PLATFORM_SANDBOX_ROOT", sandbox.path().string()}}, script);
  }
  // The work the demo printed, one JSON object per line.
  static std::vector<Value> work(const std::string& out) {
    std::vector<Value> items;
    for (const auto& line : testing_support::linesOf(out)) {
      auto item = platform::parseJson(line);
      EXPECT_TRUE(item) << line;
      if (item) items.push_back(*item);
    }
    return items;
  }
  testing_support::TempDir sandbox;
};

}  // namespace

TEST_F(Demo, AScriptOfEveryKindOfCallReachesTheWorkQueue) {
  auto result = run(R"(# one of each
start demo-key demo-channel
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
page-end settings
sign-in "user 1" github
sign-off
deep-link app://open?x=1
activate
resign
activate
)");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find("larkspur error"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("larkspur info: The library is configured with its application key and channel."),
            std::string::npos)
      << result.err;

  std::vector<std::string> recorded, sessions;
  std::vector<int> types;
  for (const auto& item : work(result.out)) {
    types.push_back(item["type"].get<int>());
    if (!item.contains("record")) continue;
    recorded.push_back(item["record"]["id"].get<std::string>());
    sessions.push_back(item["session"].get<std::string>());
  }
  EXPECT_EQ(recorded, (std::vector<std::string>{"purchase", "search", "score", "load", "video", "video", "download",
                                                "download", "_$!deep_link"}));
  // Everything before the sign-in in one session; the deep link after the sign-off in another.
  ASSERT_EQ(sessions.size(), 9u);
  EXPECT_EQ(sessions[0].size(), 32u);
  for (size_t i = 1; i < 8; ++i) EXPECT_EQ(sessions[i], sessions[0]) << recorded[i];
  EXPECT_NE(sessions[8], sessions[0]);
  // Start-up (zero envelope), session start, pages, sign-in and out, the stop and the next
  // session's start. Start-up already made the program active, so the first "activate" is no
  // new activation.
  for (int type : {4, 256, 268, 269, 270, 271, 272, 257}) {
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  }
  EXPECT_EQ(std::count(types.begin(), types.end(), 256), 2);
  EXPECT_EQ(std::count(types.begin(), types.end(), 275), 0);
}

TEST_F(Demo, RefusedCallsAreLoggedAndRecordNothing) {
  auto result = run("start k c\nevent \"\"\nevent e {\"ds\": 1}\ntimed e 0\n");
  ASSERT_EQ(result.status, 0) << result.err;
  // The log speaks in sentences, with the refused values in them, never in bare keys.
  for (const char* sentence : {"larkspur warning: An event id is empty; the event is not recorded.",
                               "larkspur error: The attribute key ds is reserved by the library",
                               "larkspur error: The duration of event e must be from 1 to 7200000 milliseconds"}) {
    EXPECT_NE(result.err.find(sentence), std::string::npos) << sentence << "\n" << result.err;
  }
  EXPECT_TRUE(testing_support::logKeysIn(result.err).empty()) << result.err;
  for (const auto& item : work(result.out)) EXPECT_FALSE(item.contains("record")) << item.dump();
}

TEST_F(Demo, ScriptMistakesAreReportedWithTheirLine) {
  struct Case {
    const char* script;
    const char* message;
  };
  const std::string deep = "event e {\"k\": " + std::string(100000, '[') + std::string(100000, ']') + "}\n";
  const Case cases[] = {
      {"start k\nfly away\n", "line 2: unknown command \"fly\""},
      {"start k\nevent\n", "line 2: event takes 1 to 2 arguments"},
      {"timed e soon\n", "line 1: not a number: soon"},
      {"event \"open\n", "line 1: a quote is not closed"},
      {"event e {broken\n", "line 1: not JSON"},
      {deep.c_str(), "line 1: not JSON"},  // nested too deep to take, refused without a crash
  };
  for (const auto& c : cases) {
    auto result = run(c.script, {});
    EXPECT_EQ(result.status, 1) << c.script;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_EQ(run("", {"--no-such-option"}).status, 2);
  EXPECT_EQ(run("", {"/no/such/script"}).status, 2);
}
