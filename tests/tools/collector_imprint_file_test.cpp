// Imprint files the collector refuses, and the command lines it refuses, each with a reason a
// person can act on.

#include <gtest/gtest.h>

#include "platform/foundation/atomic_file.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tools/collector/imprint_file.h"

using collector::ImprintFileError;
using collector::parseImprintFile;

// Each text must be refused with an ImprintFileError whose message contains the case's reason.
TEST(CollectorImprintFile, RefusesWhatTheLibraryCouldNotUseAndSaysWhy) {
  // The reason is a substring of the error message, so the cases can leave out the rest of it.
  struct Case {
    std::string text;
    const char* reason;
  } cases[] = {
      {"[1]", "not a JSON object"},
      // A typo is placed by line and column (from 1) at the start of the token the parser refused.
      {"{\n  \"version\": 1\n  \"properties\": {}\n}", "not JSON: line 3, column 3: "},
      {"{\"properties\": {\"codex\": \"1\",}}", "not JSON: line 1, column 30: "},
      {"{\"version\": 1,\n   }", "not JSON: line 2, column 4: "},
      {"{\n  \"version\": 1,\n", "not JSON: line 3, column 1: "},
      {"{\"properties\": {\"codex\": \"\xff\"}}", "not JSON: line 1, column 26: "},
      {std::string(300, '[') + std::string(300, ']'), "nests deeper than 256 levels"},
      {R"({"version": "7"})", "\"version\" is a 32-bit integer"},
      {R"({"version": 4294967296})", "\"version\" is a 32-bit integer"},
      {R"({"properties": []})", "\"properties\" is an object"},
      {R"({"propertys": {}})", "unknown member \"propertys\""},
      {R"({"properties": {"iscfg": "1"}})", "reserved for the answers to /zcfg"},
      {R"({"properties": {"codex": true}})", "property \"codex\": a value is a text, an integer or null"},
      {R"({"properties": {"report_interval": 1.5}})", "a value is a text, an integer or null"},
      {R"({"properties": {"codex": {"value": "1", "when": 5}}})", "unknown member \"when\""},
      {R"({"properties": {"codex": {"value": "1", "ts": "5"}}})", "\"ts\" is an integer"},
      {R"({"properties": {"ekv_wl": ["purchase", 7]}})", "event ids are texts"},
      {R"({"properties": {"ekv_bl": [""]}})", "event ids are texts"},
  };
  // For example, in the trailing-comma case column 30 is the closing brace right after the comma.
  for (const auto& c : cases) {
    try {
      // A parse that returns instead of throwing means the text was accepted, and the case fails.
      parseImprintFile(c.text, 0);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const ImprintFileError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.text << ": " << error.what();
    }
  }
}

// In these cases a mistake in the arguments themselves expects exit status 2, and valid arguments
// that name an imprint file the collector cannot use expect status 1.
TEST(CollectorCommandLine, RefusesWhatItCannotRunWith) {
  testing_support::TempDir folder;
  std::string data = (folder.path() / "data").string();
  auto brokenImprint = folder.path() / "broken.json";
  // The broken imprint holds a property that the first test shows is refused, so startup must stop
  // with that same reason.
  ASSERT_TRUE(platform::writeFileAtomically(brokenImprint, R"({"properties": {"iscfg": "1"}})"));
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  } cases[] = {
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--port", "70000"}, 2, "--port takes a number from 0 to 65535"},
      {{"--max-body", "12"}, 2, "--max-body takes a number of bytes"},
      {{"--port"}, 2, "--port takes a value"},
      {{"--cert", "a.pem"}, 2, "--cert and --key go together"},
      {{"--data", data, "--port", "0", "--imprint", (folder.path() / "missing.json").string()}, 1, "cannot read"},
      {{"--data", data, "--port", "0", "--imprint", brokenImprint.string()}, 1, "reserved for the answers to /zcfg"},
  };
  for (const auto& c : cases) {
    // The program's path is the first argument, ahead of each case's own arguments.
    std::vector<std::string> arguments{COLLECTOR_PROGRAM};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    auto run = testing_support::runProgram(arguments);
    EXPECT_EQ(run.status, c.status) << c.message << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Every refusal is written only to standard error, so standard output stays empty.
    EXPECT_EQ(run.out, "") << c.message;
  }
}
