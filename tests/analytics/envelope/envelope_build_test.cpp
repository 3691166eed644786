// Building envelopes into the outbox: names, encoding and encryption, the size limits, parking
// before the zero state ends, and the outbox's own limits.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/envelope/lk_envelope_crypto.h"
#include "analytics/store/lk_uc_db.h"
#include "analytics/wire/lk_envelope.h"
#include "analytics/wire/lkt_codec.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/json.h"
#include "tests/analytics/engine/front_end_fixture.h"

using namespace larkspur;
using platform::Bytes;
using platform::Value;
namespace fs = std::filesystem;

namespace {

// Builds envelopes through the shared LKEnvelopeBuild inside the FrontEndTest sandbox.
class EnvelopeBuild : public library_testing::FrontEndTest {
 protected:
  void TearDown() override {
    // Work the builder left on its networker queue finishes before the base tear-down runs, so
    // none of it outlives the test's sandbox.
    builder().networkerQueue().waitUntilAllOperationsAreFinished();
    FrontEndTest::TearDown();
  }
  static LKEnvelopeBuild& builder() { return LKEnvelopeBuild::sharedInstance(); }
  // File names of the outbox root or one of its sub-folders, oldest created first.
  static std::vector<std::string> outboxNames(const std::string& subFolder = "") {
    auto files =
        subFolder.empty() ? LKFileUtility::envelopeFiles() : LKFileUtility::envelopeFilesWithSubFolder(subFolder);
    LKFileUtility::sortFileWithCreatedTime(files);
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.filename().string());
    return names;
  }
  static LKEnvelope readEnvelope(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    LKEnvelope envelope;
    decodeRecord(bytes, envelope);
    return envelope;
  }
  // The payload's JSON back from an envelope, decrypted with its signature when needed.
  static Value payloadOf(const LKEnvelope& envelope) {
    Bytes entity = *envelope.entity();
    // Codex 1 marks an encrypted entity; the key comes from the envelope's signature, turned back
    // from hex into bytes.
    if (envelope.codex() == 1) {
      entity = *LKUtils::AES128DecryptData(entity, envelopeEntityKey(*bytesFromHex(*envelope.signature())));
    }
    // Inflating comes after decrypting, matching the order in which the entity was packed.
    Bytes json = *LKUtils::inflatedData(entity);
    return *platform::parseJson(std::string(json.begin(), json.end()));
  }
  // Names read prefix_time_envelope.log, so this keeps the part before the first underscore.
  static std::string prefixOf(const std::string& name) { return name.substr(0, name.find('_')); }
};

std::string randomText(size_t length) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // A fixed seed makes the same text on each run; random letters and digits compress poorly, which
  // the size test needs.
  std::mt19937 random(42);
  std::string text(length, 'x');
  // sizeof alphabet counts the closing null, so 1 is taken off to pick among the 62 characters.
  for (auto& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
  return text;
}

}  // namespace

TEST_F(EnvelopeBuild, NamesCarryTheContentTypesAndVersions) {
  // Ended first, so the payloads become envelopes at once instead of being parked.
  markZeroStateEnded();
  struct Case {
    Value header, content;
    std::string prefix;
  } cases[] = {
      {Value{{"st", "1"}, {"sdk_version", "7.1.0"}, {"app_version", "2.1"}}, Value{{"analytics", {{"a", 1}}}},
       "ta==7.1.0&&2.1"},
      {Value{{"p_sdk_v", "1.0.0"}, {"app_version", "2.1"}}, Value{{"push", {{"a", 1}}}}, "p==1.0.0&&2.1"},
      {Value{{"app_version", "2.0 beta"}}, Value{{"inner", {{"a", 1}}}}, "i==1.2.0&&2.0%20beta"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty private folder, so exactly one file is expected.
    fs::remove_all(LKFileUtility::privateFolder());
    Value result = onWorkQueue([&] { return builder().buildEnvelopeWithHeader(c.header, c.content); });
    EXPECT_FALSE(result.contains("exception")) << c.prefix;
    auto names = outboxNames();
    ASSERT_EQ(names.size(), 1u) << c.prefix;
    // Each prefix is a content code, ==, an SDK version, && and the app version; the inner case's
    // SDK version comes from the builder, and the space in 2.0 beta is percent-encoded.
    EXPECT_EQ(prefixOf(names[0]), c.prefix);
  }
  fs::remove_all(LKFileUtility::privateFolder());
  LKConfigureCache::removeObjectForKey("lkZeroKey");
  onWorkQueue([&] {
    return builder().buildZeroEnvelopeWithExtHeader(Value{{"appkey", "k"}, {"app_version", "1.0"}, {"os", "iOS"}});
  });
  // The zero envelope takes the z code, the builder's SDK version and the app version from its
  // extra header.
  EXPECT_EQ(prefixOf(outboxNames().at(0)), "z==7.1.0&&1.0");
}

TEST_F(EnvelopeBuild, EnvelopesDecodeCheckAndFixTheSignature) {
  markZeroStateEnded();
  onWorkQueue([&] {
    return builder().buildEnvelopeWithHeader(Value{{"app_version", "1.0"}}, Value{{"analytics", {{"n", 1}}}});
  });
  // Only the second envelope is built with encryption on.
  LKConfigureCache::sharedInstance().setEncryptEnabled(true);
  onWorkQueue([&] {
    return builder().buildEnvelopeWithHeader(Value{{"app_version", "1.0"}}, Value{{"analytics", {{"n", 2}}}});
  });
  auto files = LKFileUtility::envelopeFiles();
  LKFileUtility::sortFileWithCreatedTime(files);
  ASSERT_EQ(files.size(), 2u);
  LKEnvelope plain = readEnvelope(files[0]), secret = readEnvelope(files[1]);
  EXPECT_EQ(plain.codex(), 0);
  EXPECT_EQ(secret.codex(), 1);
  EXPECT_EQ(payloadOf(plain)["analytics"]["n"], 1);
  EXPECT_EQ(payloadOf(secret)["analytics"]["n"], 2);
  // Serial numbers rise by one from one envelope to the next.
  EXPECT_EQ(secret.serial_num(), plain.serial_num() + 1);
  for (const auto& envelope : {plain, secret}) {
    EXPECT_EQ(envelope.version(), "V1.0");
    // The address field carries the application key the fixture set.
    EXPECT_EQ(envelope.address(), "test-key");
    // The checksum is recomputed from the signature, serial number, time, length and guid, and
    // must match the stored one.
    EXPECT_EQ(*envelope.checksum(), envelopeChecksum(*envelope.signature(), envelope.serial_num(), envelope.ts_secs(),
                                                     envelope.length(), *envelope.guid()));
  }
  // The first envelope fixed the installation's signature; the next carries the same one.
  auto stored = platform::bytesOf(LKConfigureCache::objectWithKey("lkSignature"));
  ASSERT_TRUE(stored);
  // The stored signature, turned into hex, is the one both envelopes carry.
  EXPECT_EQ(*plain.signature(), LKUtils::bytesToHexString(*stored, 32));
  EXPECT_EQ(*secret.signature(), *plain.signature());
}

TEST_F(EnvelopeBuild, TheServerDecidesEncryption) {
  markZeroStateEnded();
  // Stores an imprint with or without a codex entry, sets the host's choice, builds one envelope
  // and answers its codex.
  auto codexWith = [&](std::optional<std::string> codex, bool hostWantsIt) {
    fs::remove_all(LKFileUtility::privateFolder());
    LKTDict<LKTImprintValue> map;
    if (codex) map["codex"] = LKTImprintValue::initWithValue(*codex, 1, "g");
    LKConfigureCache::setObject(platform::dataValue(encodeRecord(LKTImprint::initWithProperty(map, 1, "c"))),
                                "lkImprint");
    LKConfigureCache::sharedInstance().setEncryptEnabled(hostWantsIt);
    onWorkQueue([&] { return builder().buildEnvelopeWithHeader(Value::object(), Value{{"analytics", {{"n", 1}}}}); });
    return readEnvelope(LKFileUtility::envelopeFiles().at(0)).codex();
  };
  // A codex from the server wins in either direction; only without one does the host's setting
  // decide.
  EXPECT_EQ(codexWith("0", true), 0);
  EXPECT_EQ(codexWith("1", false), 1);
  EXPECT_EQ(codexWith(std::nullopt, true), 1);
  EXPECT_EQ(codexWith(std::nullopt, false), 0);
}

TEST_F(EnvelopeBuild, SizeLimits) {
  // {"header":{},"analytics":{"x":"..."}} is 34 bytes besides the filler.
  std::string filler(kLKMaxPayloadBytes - 34, 'x');
  // With the 34 bytes around it the payload is exactly kLKMaxPayloadBytes long, and it is
  // accepted.
  Value result = onWorkQueue([&] {
    return builder().buildEnvelopeWithHeader(Value::object(), Value{{"analytics", {{"x", filler}}}});
  });
  EXPECT_FALSE(result.contains("exception"));
  EXPECT_EQ(outboxNames().size(), 1u);
  result = onWorkQueue([&] {
    return builder().buildEnvelopeWithHeader(Value::object(), Value{{"analytics", {{"x", filler + "x"}}}});
  });
  // One byte more is refused with 113 and nothing new is written.
  EXPECT_EQ(result["exception"], 113);
  EXPECT_EQ(outboxNames().size(), 1u);
  // Text that does not compress makes an envelope past the cap: refused before it is written.
  result = onWorkQueue([&] {
    return builder().buildEnvelopeWithHeader(Value::object(), Value{{"analytics", {{"x", randomText(300000)}}}});
  });
  // This refusal answers 114, not the payload limit's 113, and again nothing is written.
  EXPECT_EQ(result["exception"], 114);
  EXPECT_EQ(outboxNames().size(), 1u);
  EXPECT_TRUE(log->logged("common_envelope_error6"));
}

// The payload's text goes into the compressor as it is written: the entity must be exactly what
// compressing the whole text at once makes, for texts shorter and longer than the pieces.
TEST_F(EnvelopeBuild, TheEntityIsTheWholeTextCompressedAtOnce) {
  markZeroStateEnded();
  Value many = Value::array();
  // 20000 small events make a payload text larger than one piece the compressor takes.
  for (int i = 0; i < 20000; ++i) many.push_back(Value{{"id", "e/" + std::to_string(i)}, {"ts", i * 37}});
  struct Case {
    const char* name;
    Value content;
  } cases[] = {
      {"small", Value{{"analytics", {{"n", 1}}}}},
      {"slashes and text beyond ASCII", Value{{"analytics", {{"url", "https://x/y/"}, {"name", "cl\u00e9/\u6f22"}}}}},
      {"larger than a piece", Value{{"analytics", {{"ekv", many}}}}},
  };
  for (auto& c : cases) {
    fs::remove_all(LKFileUtility::privateFolder());
    Value result = onWorkQueue([&] { return builder().buildEnvelopeWithHeader(Value::object(), c.content); });
    ASSERT_FALSE(result.contains("exception")) << c.name;
    LKEnvelope envelope = readEnvelope(LKFileUtility::envelopeFiles().at(0));
    // The returned payload serialised again gives the text compressed in one go; the length field
    // and lastBuildSizes().json both hold its uncompressed size.
    std::string text = *LKUtils::JSONFragment(result);
    EXPECT_EQ(*envelope.entity(), *LKUtils::deflatedText(text)) << c.name;
    EXPECT_EQ(envelope.length(), static_cast<int32_t>(text.size())) << c.name;
    EXPECT_EQ(builder().lastBuildSizes().json, text.size()) << c.name;
  }
  // Text that is not valid UTF-8 makes no envelope.
  Value result = onWorkQueue([&] {
    // A lone \xff byte is not valid UTF-8, so the build answers 110.
    return builder().buildEnvelopeWithHeader(Value::object(), Value{{"analytics", {{"x", "\xff"}}}});
  });
  EXPECT_EQ(result["exception"], 110);
}

TEST_F(EnvelopeBuild, EnvelopesOfOneMillisecondGetNamesOfTheirOwn) {
  // A fixed clock puts all three builds in the same millisecond, so the time part of each name is
  // the same.
  platform::ManualClock::install(1'800'000'000.0);
  for (int i = 0; i < 3; ++i) {
    Value result = onWorkQueue([&] {
      return builder().buildEnvelopeWithHeader(Value::object(), Value{{"analytics", {{"n", i}}}});
    });
    EXPECT_FALSE(result.contains("exception"));
  }
  // Removed before the names are read; the names must still differ.
  platform::ManualClock::uninstall();
  auto names = outboxNames();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
}

TEST_F(EnvelopeBuild, PayloadsAreParkedUntilTheZeroStateEnds) {
  LKConfigureCache::sharedInstance().setENetStatus(0);  // nothing may start an upload meanwhile
  auto& cache = LKUcDB::sharedInstance();
  // Something waits in the outbox, so nothing parked is packed yet.
  onWorkQueue([&] { return builder().buildZeroEnvelopeWithExtHeader(Value{{"app_version", "1.0"}}); });
  Value result = onWorkQueue([&] {
    return builder().buildEnvelopeWithExtHeader(Value{{"st", "1"}}, Value{{"analytics", {{"n", 1}}}});
  });
  EXPECT_FALSE(result.contains("exception"));
  // The build still answers the payload, with its header merged in.
  EXPECT_EQ(result["analytics"]["n"], 1);
  EXPECT_EQ(result["header"]["app_version"], "1.0");  // a session start is filed under its version
  onWorkQueue([&] {
    return builder().buildEnvelopeWithExtHeader(Value::object(), Value{{"inner", {{"n", 2}}}});
  });  // never parked
  // Only the analytics payload is parked, so one row.
  EXPECT_EQ(cache.rowCountInTable("__ct"), 1);

  // Delivered: the zero state ends and the parked payload becomes an envelope of its own folder.
  for (const auto& file : LKFileUtility::envelopeFiles()) LKFileUtility::removeFile(file);
  markZeroStateEnded();
  LKEnvelopeBuild::setEnvelopeSubFolder("sessionstart", 100);
  // loadCacheData packs each parked row into an envelope in the sessionstart sub-folder and
  // removes the row.
  onWorkQueue([&] { return builder().loadCacheData(); });
  EXPECT_EQ(cache.rowCountInTable("__ct"), 0);
  auto names = outboxNames("sessionstart");
  ASSERT_EQ(names.size(), 1u);
  // The SDK part of this name is empty, unlike the direct builds above.
  EXPECT_EQ(prefixOf(names[0]), "ta==&&1.0");
}

TEST_F(EnvelopeBuild, AParkedPayloadStaysWhenItsEnvelopeCannotBeWritten) {
  LKConfigureCache::sharedInstance().setENetStatus(0);
  auto& cache = LKUcDB::sharedInstance();
  onWorkQueue([&] {
    // insertToCacheTable parks a payload directly, without a zero envelope.
    return builder().insertToCacheTable(Value{{"st", "1"}}, Value{{"analytics", {{"n", 1}}}}, std::nullopt);
  });
  markZeroStateEnded();
  // The folder's name is taken by a file: the write fails, as a full disk would make it fail.
  fs::remove_all(LKFileUtility::privateFolder() / "sessionstart");
  // A plain file under the sub-folder's name makes the envelope write fail.
  std::ofstream(LKFileUtility::privateFolder() / "sessionstart") << "in the way";
  onWorkQueue([&] { return builder().loadCacheData(); });
  // The failed write leaves the row parked; once the file is gone the next load packs it.
  EXPECT_EQ(cache.rowCountInTable("__ct"), 1);
  fs::remove(LKFileUtility::privateFolder() / "sessionstart");
  onWorkQueue([&] { return builder().loadCacheData(); });
  EXPECT_EQ(cache.rowCountInTable("__ct"), 0);

  // A payload that can never be packed is dropped with a log line instead of retried forever.
  onWorkQueue([&] {
    // kLKMaxPayloadBytes of filler plus the JSON around it is over the payload limit, so this row
    // can never be packed.
    return builder().insertToCacheTable(
        Value::object(), Value{{"analytics", {{"x", std::string(kLKMaxPayloadBytes, 'x')}}}}, std::nullopt);
  });
  onWorkQueue([&] { return builder().loadCacheData(); });
  EXPECT_EQ(cache.rowCountInTable("__ct"), 0);
  EXPECT_TRUE(log->logged("common_envelope_error11"));
}

TEST_F(EnvelopeBuild, TheRootKeepsAtMostAHundredEnvelopes) {
  LKConfigureCache::sharedInstance().setENetStatus(0);
  // 103 envelopes with consecutive times, three more than the root keeps.
  for (int i = 0; i < 103; ++i) {
    std::ofstream(LKFileUtility::generateEnvelopeNamePrefix("a==7.1.0&&1.0", 1'700'000'000'000 + i)) << "x";
  }
  // preparePerformLog trims the root; the networker queue is drained before counting.
  builder().preparePerformLog();
  builder().networkerQueue().waitUntilAllOperationsAreFinished();
  auto names = outboxNames();
  ASSERT_EQ(names.size(), 100u);
  // The three oldest, times ending 000 to 002, are removed, each with one warning.
  EXPECT_EQ(names.front(), "a==7.1.0&&1.0_1700000000003_envelope.log");
  EXPECT_EQ(log->loggedCount("common_envelope_warn1"), 3u);
}

TEST_F(EnvelopeBuild, CompressionNeverRunsOutOfRoom) {
  std::mt19937 random(7);
  // Sizes include empty input and both sides of 65536, and random bytes barely compress, so the
  // output can be larger than the input.
  for (size_t size : {0, 1, 10, 100, 1000, 65535, 65536, 200000}) {
    Bytes noise(size);
    for (auto& byte : noise) byte = static_cast<uint8_t>(random());
    auto packed = LKUtils::deflatedData(noise);
    ASSERT_TRUE(packed) << size;
    // Each packed buffer must inflate back to exactly the input.
    EXPECT_EQ(LKUtils::inflatedData(*packed), noise) << size;
  }
}

// What a writer killed half-way left in the outbox goes at the next start; a write still on its
// way (this process's) and real envelopes stay.
TEST_F(EnvelopeBuild, TemporariesOfKilledWritersGoAtStartUp) {
  auto folder = LKFileUtility::privateFolder();
  struct Case {
    std::string name;
    bool stays;
  };
  // A temporary has a leading dot and a .part suffix; after part- comes a writer's process id, and
  // the one equal to getpid() is this process's.
  const Case cases[] = {
      {".a==7.1.0&&1.0_1700000000000_envelope.log.part", false},            // the old unmarked name
      {".a==7.1.0&&1.0_1700000000001_envelope.log.part-999999999", false},  // a writer that is gone
      {".a==7.1.0&&1.0_1700000000002_envelope.log.part-" + std::to_string(::getpid()), true},
      {"a==7.1.0&&1.0_1700000000003_envelope.log", true},
  };
  for (const auto& c : cases) std::ofstream(folder / c.name) << "x";
  // Runs the start-up sweep over the private folder.
  LKFileUtility::removeLeftoverTemporaries();
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(folder / c.name), c.stays) << c.name;
}
