// The server's answer: checked, its imprint merged into the stored one, and the zero state ended;
// the base header and the experiment the imprint assigns.

#include <gtest/gtest.h>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_imprint_property.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/config/lk_imprint_observer_manager.h"
#include "analytics/envelope/lk_build_payload.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_response.h"
#include "tests/analytics/engine/front_end_fixture.h"

using namespace larkspur;
using platform::Value;

namespace {

using Properties = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Every key gets ts 5 and guid "g". The imprint is then given its own generated checksum, so
// verification accepts it unless a test overwrites that checksum.
LKTImprint imprintOf(const Properties& properties, int32_t version = 1) {
  LKTDict<LKTImprintValue> map;
  for (const auto& [key, value] : properties) map[key] = LKTImprintValue::initWithValue(value, 5, "g");
  LKTImprint imprint = LKTImprint::initWithProperty(map, version, std::nullopt);
  imprint.setChecksum(LKBuildPayload::generateImprintChecksum(imprint));
  return imprint;
}

platform::Bytes answer(int32_t code, std::optional<LKTImprint> imprint) {
  return encodeRecord(LKTResponse::initWithResp_code(code, std::nullopt, std::move(imprint)));
}

class Response : public library_testing::FrontEndTest {
 protected:
  // Goes through the shared payload builder, the same path an upload's answer takes.
  bool verify(const platform::Bytes& bytes) { return LKBuildPayload::sharedInstance().verifyResponseData(bytes); }
};

// Records each change as "key=new was old". "(unset)" stands for no new value and "(none)" for no
// earlier value.
class RecordingObserver : public LKImprintObserverProtocol {
 public:
  void imprintObserveValueForImprintKey(const std::string& key, const std::optional<std::string>& newValue,
                                        const std::optional<std::string>& oldValue) override {
    seen.push_back(key + "=" + newValue.value_or("(unset)") + " was " + oldValue.value_or("(none)"));
  }
  std::vector<std::string> seen;
};

}  // namespace

TEST_F(Response, ImprintChecksumSortsKeysWithoutCase) {
  LKTDict<LKTImprintValue> map;
  map["b"] = LKTImprintValue::initWithValue("2", 5, "g");
  map["A"] = LKTImprintValue::initWithValue(std::nullopt, 7, "h");
  LKTImprint imprint = LKTImprint::initWithProperty(map, 3, std::nullopt);
  // The MD5 of "A7hb25g3".
  EXPECT_EQ(LKBuildPayload::generateImprintChecksum(imprint),
            LKUtils::bytesToHexString(LKUtils::md5BytesWithString("A7hb25g3"), 16));
}

TEST_F(Response, ARefusedAnswerChangesNothing) {
  // Result code 2 is refused even with a well-formed imprint. Bytes that do not decode are refused
  // too, and neither case ends the zero state or hands anything on.
  EXPECT_FALSE(verify(answer(2, imprintOf({{"iscfg", "1"}}))));
  EXPECT_FALSE(verify({1, 2, 3}));  // not a response at all
  EXPECT_FALSE(zeroStateEnded());
  EXPECT_TRUE(handed().empty());
}

TEST_F(Response, TheConfigurationAnswerEndsTheZeroStateWithoutTouchingTheImprint) {
  // An imprint carrying "iscfg" = "1" counts as the configuration answer. It ends the zero state,
  // but its other keys, such as "codex", are not stored.
  EXPECT_TRUE(verify(answer(1, imprintOf({{"iscfg", "1"}, {"codex", "1"}}))));
  EXPECT_TRUE(zeroStateEnded());
  EXPECT_FALSE(imprintProperty("codex"));
  // The upload that delivered the answer starts the first-response work (the upload tests).
  EXPECT_TRUE(handed().empty());
}

TEST_F(Response, AnOrdinaryAnswerMergesItsImprint) {
  auto observer = std::make_shared<RecordingObserver>();
  LKImprintObserverManager::sharedInstance().registerImprintKey("codex", observer);
  // The first merge notifies the observer with no old value, so the first record is "codex=1 was
  // (none)".
  EXPECT_TRUE(verify(answer(1, imprintOf({{"codex", "1"}, {"x", "kept"}, {"gone", "soon"}}))));
  EXPECT_FALSE(zeroStateEnded());
  EXPECT_EQ(imprintProperty("codex"), "1");
  // The second answer is version 2. It changes "codex", removes "gone" by leaving it unset and
  // brings "defcon" = "7", which the defcon check turns into 0.
  EXPECT_TRUE(verify(answer(1, imprintOf({{"codex", "0"}, {"gone", std::nullopt}, {"defcon", "7"}}, 2))));
  EXPECT_EQ(imprintProperty("codex"), "0");
  EXPECT_EQ(imprintProperty("x"), "kept");                      // keys the answer does not name stay
  EXPECT_FALSE(imprintProperty("gone"));                        // an unset value removes the key
  EXPECT_EQ(LKConfigureCache::objectWithKey("lkDefcon"), "0");  // out of range
  EXPECT_EQ(LKEnvelopeBuild::sharedInstance().defcon(), 0);
  EXPECT_EQ(observer->seen, (std::vector<std::string>{"codex=1 was (none)", "codex=0 was 1"}));
  LKImprintObserverManager::sharedInstance().unregisterImprintKey("codex", observer);

  // A wrong checksum: ignored entirely.
  LKTImprint forged = imprintOf({{"codex", "1"}});
  // The checksum no longer matches the properties. The answer is still accepted, but its imprint
  // is not merged, so "codex" keeps the "0" from before.
  forged.setChecksum(std::string("0000"));
  EXPECT_TRUE(verify(answer(1, forged)));
  EXPECT_EQ(imprintProperty("codex"), "0");
  // The stored imprint carries a checksum that verifies.
  LKTImprint stored;
  // The stored imprint holds the merged properties and version 2, and its checksum is recomputed
  // so that it verifies.
  decodeRecord(*platform::bytesOf(LKConfigureCache::objectWithKey("lkImprint")), stored);
  EXPECT_TRUE(LKBuildPayload::validateImprintChecksum(&stored));
  EXPECT_EQ(stored.version(), 2);
}

TEST_F(Response, BaseHeaderIsEmptyUntilTheZeroStateEnds) {
  // The header starts with a stale key to show that before the zero state ends the call leaves it
  // empty instead of keeping old content.
  Value header{{"stale", 1}};
  LKBuildPayload::buildBaseheader(header);
  EXPECT_TRUE(header.empty());
  markZeroStateEnded();
  LKBuildPayload::buildBaseheader(header);
  for (const char* key : {"appkey", "package_name", "sdk_type", "com_ver", "device_id", "os", "app_version", "access",
                          "timezone", "wrapper_type", "com_type"}) {
    EXPECT_TRUE(header.contains(key)) << key;
  }
  EXPECT_EQ(header["appkey"], "test-key");
  EXPECT_EQ(header["sdk_type"], "IOS");
  EXPECT_FALSE(header.contains("imprint"));  // none stored yet
}

TEST_F(Response, ExperimentsPickAGroupFromTheSignature) {
  struct Case {
    uint8_t sampleByte;  // the signature's byte 6 decides the group
    int64_t group, value;
  } cases[] = {{0x10, 1, 30}, {0xF0, 2, 60}};
  for (const auto& c : cases) {
    platform::Bytes signature(32, 0);
    signature[6] = c.sampleByte;  // byte 12 stays 0: the value sample is below 1.0
    LKConfigureCache::setObject(platform::dataValue(signature), "lkSignature");
    // The signature's byte 6 chooses between the two 0.5 weights. 0x10 falls in the first half,
    // giving group 1 and the first of "30,60". 0xF0 falls in the second half, giving group 2 and
    // 60.
    LKBuildPayload::configureExperimentWithString("SIG7|0.5,0.5|SIG13|1.0|RPT|30,60");
    EXPECT_EQ(LKConfigureCache::objectWithKey("lkExperimentGroupInfo")["RPT"], c.group);
    EXPECT_EQ(LKConfigureCache::objectWithKey("lkExperimentRPT"), c.value);
  }
  // Three '|'-separated parts where the well-formed string has six: only the error key is logged.
  LKBuildPayload::configureExperimentWithString("only|three|parts");
  EXPECT_TRUE(log->logged("common_integrationtest_error1"));
}

TEST_F(Response, EachIdentifierIsTrackedForTwentyValues) {
  markZeroStateEnded();
  // Decodes the stored tracking record and collects the new ids of the "uop" domain's journal
  // entries.
  auto journalOf = [] {
    LKTIdTracking tracking;
    decodeRecord(*platform::bytesOf(LKConfigureCache::objectWithKey("lkIDTracking")), tracking);
    std::vector<std::string> changed;
    for (const auto& entry : tracking.journals().value_or(std::vector<LKTIdJournal>{})) {
      if (entry.domain() == "uop") changed.push_back(entry.new_id().value_or(""));
    }
    return changed;
  };
  auto& payload = LKBuildPayload::sharedInstance();
  // Values 1 to 20 each give exactly one journal entry naming that value. The 21st gives none, so
  // tracking stops after twenty values.
  for (int value = 1; value <= 21; ++value) {
    LKConfigureCache::setObject(Value("mac-" + std::to_string(value)), "lk_uop_mac");
    payload.buildIdTracking();
    auto changed = journalOf();
    if (value <= 20) {
      EXPECT_EQ(changed, std::vector<std::string>{"mac-" + std::to_string(value)}) << value;
    } else {
      EXPECT_TRUE(changed.empty()) << "the twenty-first value is no longer tracked";
    }
    // Saving after each build is why each build's journal holds only that iteration's single
    // change.
    payload.saveIdTracking();  // as an accepted upload does
  }
}
