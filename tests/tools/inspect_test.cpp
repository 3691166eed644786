// Runs the real larkspur-inspect on envelope and response files made the way the library makes
// them, and on damaged ones.

#include <gtest/gtest.h>

#include <fstream>

#include "analytics/envelope/lk_envelope_crypto.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_response.h"
#include "platform/foundation/json.h"
#include "tests/support/envelope_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

using namespace larkspur;
using platform::Value;

namespace {

using testing_support::ProgramRun;

// The report goes to standard output, complaints about the command line to standard error.
ProgramRun inspect(const std::vector<std::string>& arguments) {
  return testing_support::runProgram(testing_support::commandLine(INSPECT_PROGRAM, arguments));
}

// An envelope built by the library's rules from a payload.
Bytes makeEnvelope(const Value& payload, bool encrypt) {
  return testing_support::envelopeBytes(testing_support::makeEnvelope(payload, encrypt));
}

class Inspector : public ::testing::Test {
 protected:
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before its path is handed to the program.
  std::string write(const std::string& name, const Bytes& bytes) {
    auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // gtest builds a new fixture for each test, so every test writes into its own empty directory.
  testing_support::TempDir dir_;
};

// The report's payload must parse back equal to this value, for both the plain and the encrypted
// envelope.
const Value kPayload = Value{{"header", Value{{"appkey", "appkey-1"}, {"os", "iOS"}}},
                             {"analytics", Value{{"ekv", Value::array({Value{{"id", "cut"}}})}}}};

}  // namespace

TEST_F(Inspector, ShowsEncryptedAndPlainEnvelopes) {
  for (bool encrypt : {false, true}) {
    std::string file = write("envelope", makeEnvelope(kPayload, encrypt));
    ProgramRun json = inspect({"envelope", file, "--json"});
    ASSERT_EQ(json.status, 0) << json.out;
    auto report = platform::parseJson(json.out);
    ASSERT_TRUE(report) << json.out;
    EXPECT_EQ((*report)["payload"], kPayload);
    EXPECT_EQ((*report)["checks"]["checksumValid"], true);
    EXPECT_EQ((*report)["checks"]["lengthValid"], true);
    // codex reads 1 for the encrypted envelope and 0 for the plain one.
    EXPECT_EQ((*report)["fields"]["codex"], encrypt ? 1 : 0);

    ProgramRun text = inspect({"envelope", file});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("check checksumValid: ok"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\"ekv\""), std::string::npos) << text.out;
  }
}

TEST_F(Inspector, ReportsDamageWithAFailingStatus) {
  Bytes good = makeEnvelope(kPayload, true);
  Bytes badChecksum = good;
  // at is the position of the first run of 64 'e' bytes in the encoded envelope. One byte of that
  // run is overwritten.
  auto at = std::string(good.begin(), good.end()).find(std::string(64, 'e'));
  badChecksum[at] = 'f';  // the GUID changes, so the checksum no longer matches
  // Keeps the first half of the bytes; a 300-byte envelope becomes 150 bytes, which ends partway
  // through the encoded record.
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
  // Every damaged input must give status 1 and its own message in standard output.
  for (const auto& c : cases) {
    ProgramRun run = inspect({"envelope", write(c.name, c.bytes)});
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << c.name << "\n" << run.out;
  }
  // A file that does not exist counts as damage (status 1), not as a misused command line.
  EXPECT_EQ(inspect({"envelope", (dir_.path() / "missing").string()}).status, 1);
  // An unknown kind and a missing file argument are command-line errors, which give status 2.
  EXPECT_EQ(inspect({"bogus", "x"}).status, 2);
  EXPECT_EQ(inspect({"envelope"}).status, 2);
}

TEST_F(Inspector, ShowsAResponseAndItsImprintChecksum) {
  LKTDict<LKTImprintValue> property;
  property["report_policy"] = LKTImprintValue::initWithValue("6", 5, "g");
  auto imprint = LKTImprint::initWithProperty(property, 3, std::nullopt);
  // The checksum is computed after the property is set, so the first response is written with a
  // matching checksum.
  imprint.setChecksum(generateImprintChecksum(imprint));
  std::string good = write("good", encodeRecord(LKTResponse::initWithResp_code(1, "ok", imprint)));
  ProgramRun run = inspect({"response", good});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("checksum valid"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("report_policy = 6"), std::string::npos) << run.out;

  // Overwriting the checksum with a fixed value makes the check fail, so the program exits with 1
  // and reports imprintChecksumValid false.
  imprint.setChecksum("0000");
  std::string bad = write("bad", encodeRecord(LKTResponse::initWithResp_code(1, "ok", imprint)));
  ProgramRun json = inspect({"response", bad, "--json"});
  EXPECT_EQ(json.status, 1);
  auto report = platform::parseJson(json.out);
  ASSERT_TRUE(report) << json.out;
  EXPECT_EQ((*report)["checks"]["imprintChecksumValid"], false);
}
