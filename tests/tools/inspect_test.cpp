// Runs the real larkspur-inspect on envelope and response files made the way the library makes
// them, and on damaged ones.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <fstream>

#include "analytics/envelope/lk_envelope_crypto.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_response.h"
#include "platform/foundation/json.h"
#include "tests/support/envelope_fixtures.h"
#include "tests/support/temp_dir.h"

using namespace larkspur;
using platform::Value;

namespace {

struct ToolRun {
  int status;
  std::string output;
};

ToolRun inspect(const std::string& arguments) {
  std::string command = std::string(INSPECT_PROGRAM) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// An envelope built by the library's rules from a payload.
Bytes makeEnvelope(const Value& payload, bool encrypt) {
  return testing_support::envelopeBytes(testing_support::makeEnvelope(payload, encrypt));
}

class Inspector : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  testing_support::TempDir dir_;
};

const Value kPayload = Value{{"header", Value{{"appkey", "appkey-1"}, {"os", "iOS"}}},
                             {"analytics", Value{{"ekv", Value::array({Value{{"id", "cut"}}})}}}};

}  // namespace

TEST_F(Inspector, ShowsEncryptedAndPlainEnvelopes) {
  for (bool encrypt : {false, true}) {
    std::string file = write("envelope", makeEnvelope(kPayload, encrypt));
    ToolRun json = inspect("envelope " + file + " --json");
    ASSERT_EQ(json.status, 0) << json.output;
    auto report = platform::parseJson(json.output);
    ASSERT_TRUE(report) << json.output;
    EXPECT_EQ((*report)["payload"], kPayload);
    EXPECT_EQ((*report)["checks"]["checksumValid"], true);
    EXPECT_EQ((*report)["checks"]["lengthValid"], true);
    EXPECT_EQ((*report)["fields"]["codex"], encrypt ? 1 : 0);

    ToolRun text = inspect("envelope " + file);
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.output.find("check checksumValid: ok"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("\"ekv\""), std::string::npos) << text.output;
  }
}

TEST_F(Inspector, ReportsDamageWithAFailingStatus) {
  Bytes good = makeEnvelope(kPayload, true);
  Bytes badChecksum = good;
  auto at = std::string(good.begin(), good.end()).find(std::string(64, 'e'));
  badChecksum[at] = 'f';  // the GUID changes, so the checksum no longer matches
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"checksum", badChecksum, "checksum does not match"},
      {"truncated", truncated, "TTransportException"},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "error:"},
      {"empty", Bytes{}, "Required field 'version' is not set."},
  };
  for (const auto& c : cases) {
    ToolRun run = inspect("envelope " + write(c.name, c.bytes));
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
  }
  EXPECT_EQ(inspect("envelope " + (dir_.path() / "missing").string()).status, 1);
  EXPECT_EQ(inspect("bogus x").status, 2);
  EXPECT_EQ(inspect("envelope").status, 2);
}

TEST_F(Inspector, ShowsAResponseAndItsImprintChecksum) {
  LKTDict<LKTImprintValue> property;
  property["report_policy"] = LKTImprintValue::initWithValue("6", 5, "g");
  auto imprint = LKTImprint::initWithProperty(property, 3, std::nullopt);
  imprint.setChecksum(generateImprintChecksum(imprint));
  std::string good = write("good", encodeRecord(LKTResponse::initWithResp_code(1, "ok", imprint)));
  ToolRun run = inspect("response " + good);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("checksum valid"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("report_policy = 6"), std::string::npos) << run.output;

  imprint.setChecksum("0000");
  std::string bad = write("bad", encodeRecord(LKTResponse::initWithResp_code(1, "ok", imprint)));
  ToolRun json = inspect("response " + bad + " --json");
  EXPECT_EQ(json.status, 1);
  auto report = platform::parseJson(json.output);
  ASSERT_TRUE(report) << json.output;
  EXPECT_EQ((*report)["checks"]["imprintChecksumValid"], false);
}
