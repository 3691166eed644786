/*
 * Checks the server-driven field switches. Each case stores an imprint record that holds a "cfgfd"
 * value in the configure cache and has LKConfigManager rebuild its server table from it.
 * isValidField, or the LKUtils and LKInternalUtil fact readers, then show which fields are gated.
 * The value is a prefix, an at sign, then a header mask and an inner mask separated by a comma.
 * Clearing the in-memory table with setServerConfig(Value::object()) acts as a restart, so the
 * next check reloads the table from its saved file.
 */
#include <gtest/gtest.h>

#include "analytics/common/lk_config_manager.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/device/lk_internal_util.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_imprint.h"
#include "platform/device/device.h"
#include "platform/runtime/class_registry.h"
#include "tests/analytics/library_fixture.h"

using namespace larkspur;
using platform::Value;

namespace {

// Wraps each key and optional value in an imprint value, builds a single imprint from them,
// encodes it and stores the bytes under "lkImprint". The numbers and letters passed alongside are
// the same on every call.
void storeImprint(const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
  LKTDict<LKTImprintValue> property;
  for (const auto& [key, value] : values) property[key] = LKTImprintValue::initWithValue(value, 1, "g");
  auto bytes = encodeRecord(LKTImprint::initWithProperty(property, 1, "c"));
  LKConfigureCache::setObject(platform::dataValue(bytes), "lkImprint");
}

// Applies a "cfgfd" value the way a server response does.
void applyFieldConfiguration(const std::string& cfgfd) {
  storeImprint({{"cfgfd", cfgfd}});
  // The imprint must be in the cache before this call, because the server table is rebuilt from
  // what the cache holds at that moment.
  LKConfigManager().updateServerConfig();
}

class FieldConfiguration : public library_testing::LibraryTest {};

}  // namespace

// Worked masks: 5 sets exactly two header bits, which belong to header_mc and header_idfv, and 1
// turns on inner_mem alone. 16777215 is 2^24−1 and 63 is 2^6−1, so every header and inner field is
// on. 8388608 is 2^23, the top header bit, which turns on header_os and leaves header_utoken off.
// 32 is 2^5, which turns on inner_sinfo.
TEST_F(FieldConfiguration, MasksSwitchFieldsByBitPosition) {
  struct Case {
    const char* cfgfd;
    std::vector<const char*> on;
    std::vector<const char*> off;
  } cases[] = {
      {"1000@5,1",
       {"header_mc", "header_idfv", "inner_mem"},
       {"header_idfa", "header_oid", "header_os", "inner_winfo"}},
      {"1000@16777215,63", {"header_mc", "header_os", "header_reserved", "inner_sinfo", "inner_lbs"}, {}},
      {"1000@0,0", {}, {"header_mc", "header_os", "header_timezone", "inner_mem", "inner_sinfo"}},
      {"123456789@8388608,32", {"header_os", "inner_sinfo"}, {"header_utoken", "inner_sd"}},
  };
  for (const auto& c : cases) {
    // The table is cleared before each case so that switches from the previous case cannot carry
    // over into this one.
    LKConfigManager::shareInstance().setServerConfig(Value::object());
    applyFieldConfiguration(c.cfgfd);
    for (const char* field : c.on) EXPECT_TRUE(LKConfigManager::isValidField(field)) << c.cfgfd << " " << field;
    for (const char* field : c.off) EXPECT_FALSE(LKConfigManager::isValidField(field)) << c.cfgfd << " " << field;
  }
  // serverConfigDic parses the text directly and returns one entry per known field.
  Value table = LKConfigManager::serverConfigDic("1000@5,1");
  EXPECT_EQ(table.size(), 30u);  // all 24 header and 6 inner fields
  // An empty name reads as off, while a name absent from the table reads as on.
  EXPECT_FALSE(LKConfigManager::isValidField(""));
  EXPECT_TRUE(LKConfigManager::isValidField("header_unknown_to_the_table"));
}

// Starts with header_os switched off, so each malformed value must leave it off. The malformed
// values are a "999" prefix, no at sign, nothing after the at sign, a single mask, a non-numeric
// prefix and a semicolon separator.
TEST_F(FieldConfiguration, MalformedTextSavesAnEmptyTableAndKeepsMemory) {
  applyFieldConfiguration("1000@0,0");
  ASSERT_FALSE(LKConfigManager::isValidField("header_os"));
  for (const char* bad : {"999@16777215,63", "no-at-sign", "1000@", "1000@5", "abc@5,1", "1000@5;1"}) {
    applyFieldConfiguration(bad);
    // Bad text parses to an empty table, and that empty table is also what gets saved.
    EXPECT_TRUE(LKConfigManager::serverConfigDic(bad).empty()) << bad;
    EXPECT_TRUE(LKConfigManager().readServerConfig().empty()) << bad;
    EXPECT_FALSE(LKConfigManager::isValidField("header_os")) << bad;  // memory keeps the last good table
  }
  // After a restart (a fresh table loaded from the empty file) every field is on again.
  LKConfigManager::shareInstance().setServerConfig(Value::object());
  EXPECT_TRUE(LKConfigManager::isValidField("header_os"));
}

TEST_F(FieldConfiguration, ConfigurationSurvivesARestartInItsFile) {
  applyFieldConfiguration("1000@5,1");
  // With memory cleared, the switches come back from the saved file written by the good value.
  LKConfigManager::shareInstance().setServerConfig(Value::object());  // as after a restart
  EXPECT_TRUE(LKConfigManager::isValidField("header_mc"));
  EXPECT_FALSE(LKConfigManager::isValidField("header_os"));
  // The local table is kept apart from the server value and has every field on.
  EXPECT_TRUE(LKConfigManager().readLocalConfig().value("header_os", false));  // the local table: all on
}

TEST_F(FieldConfiguration, SwitchedOffFactsReadEmptyOrTheirStatedValue) {
  // Both masks are zero, so every gated reader falls back.
  applyFieldConfiguration("1000@0,0");
  for (const auto& fact :
       {LKUtils::osString(), LKUtils::osVersionString(), LKUtils::countryString(), LKUtils::languageString(),
        LKUtils::openUDIDString(), LKUtils::idfv(), LKUtils::deviceMacAddressString(), LKUtils::deviceModelString(),
        LKUtils::resolutionString(), LKUtils::accessString(), LKUtils::accessSubType(), LKUtils::appPackageNameString(),
        LKUtils::appDisplayNameString(), LKUtils::appBundleVersionString(), LKUtils::appShortVersionString(),
        LKInternalUtil::Value7()}) {
    EXPECT_EQ(fact, "");
  }
  // A gated timezone reads the fixed value 8, and its text form reads "8".
  EXPECT_EQ(LKUtils::timezone(), 8);
  EXPECT_EQ(LKUtils::timezoneString(), "8");
  EXPECT_EQ(LKUtils::deviceJailBreakString(), "NO");
  EXPECT_TRUE(LKUtils::batteryInfo().empty());
  EXPECT_FALSE(LKUtils::localIPString());
  for (const auto& inner : {LKInternalUtil::Value1(), LKInternalUtil::Value2(), LKInternalUtil::Value3(),
                            LKInternalUtil::Value4(), LKInternalUtil::Value8()}) {
    EXPECT_FALSE(inner);
  }
  EXPECT_EQ(LKUtils::realAppDisplayNameString(), "Example");  // not gated
}

// No field configuration is applied here, so every field is on and the fixture's facts show
// through.
TEST_F(FieldConfiguration, FactsWithEveryFieldOn) {
  EXPECT_EQ(LKUtils::osString(), "iOS");
  EXPECT_EQ(LKUtils::deviceMacAddressString(), "02:00:00:00:00:00");
  EXPECT_EQ(LKUtils::appPackageNameString(), "org.example.First");
  EXPECT_EQ(LKUtils::appShortVersionString(), "1.0");
  EXPECT_EQ(LKUtils::appBundleVersionString(), "7");
  EXPECT_EQ(LKUtils::appDisplayNameString(), "Example");
  EXPECT_EQ(LKUtils::accessSubType(), "unknown");
  EXPECT_EQ(LKUtils::dateString().size(), 10u);
  platform::Device::setMainScreen({375, 812, 3});
  // A 375×812 screen at scale 3 is 1125×2436 pixels, and the reader writes the larger side first.
  EXPECT_EQ(LKUtils::resolutionString(), "2436*1125");
  // Restores a 375×667 screen at scale 2 for the rest of the test.
  platform::Device::setMainScreen({375, 667, 2});

  auto idfv = LKUtils::idfv();
  // The vendor identifier checks run only when the machine reports an identifier.
  if (!platform::Device::machineId().empty()) {
    EXPECT_EQ(idfv.size(), 36u);
    useApp("org.example.Second");  // same vendor, same identifier
    EXPECT_EQ(LKUtils::idfv(), idfv);
    // An application with a different prefix gets a different identifier.
    useApp("com.other.App");
    EXPECT_NE(LKUtils::idfv(), idfv);
  }
  auto memory = LKInternalUtil::Value4();
  ASSERT_TRUE(memory);
  EXPECT_GT((*memory)["t"].get<uint64_t>(), 0u);
  auto disk = LKInternalUtil::Value1();
  ASSERT_TRUE(disk);
  EXPECT_GT((*disk)["t"].get<uint64_t>(), 0u);
  auto system = LKInternalUtil::Value2();
  ASSERT_TRUE(system);
  EXPECT_GT((*system)["st"].get<int64_t>(), 0);
  EXPECT_EQ((*system)["i_simu"], 0);
  // Value7 is the MD5 text of the device name.
  EXPECT_EQ(LKInternalUtil::Value7(), LKUtils::md5(platform::Device::deviceName()));
}

TEST_F(FieldConfiguration, ShortDeviceTokenLogsOnceAndReadsEmpty) {
  int errors = 0;
  // Stands in for the log manager class. Its level check always allows logging, and its log method
  // counts the calls whose seventh argument is the short-token key.
  platform::ScopedClass manager(
      kLKLogManagerClass,
      {{"checkValidCommonLogLevel:withLogFlag:", [](const auto&) { return Value(true); }},
       {"log:flag:context:file:function:line:tag:format:args:component:", [&](const std::vector<Value>& a) {
          if (a[6] == "common_deviceToken_error1") ++errors;  // the tag is the key
          return Value();
        }}});
  // The bridge is reset so that it looks up the scoped class instead of an earlier manager.
  LKLogBridge::resetForTesting();
  // A 16-byte token is rejected: it reads as empty and logs the error exactly once.
  LKConfigureCache::setObject(platform::dataValue(Bytes(16, 0xAB)), "kLKMessageUserDefaultKeyForDeviceToken");
  EXPECT_EQ(LKUtils::deviceToken(), "");
  EXPECT_EQ(errors, 1);
  Bytes token(32);
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(i);
  LKConfigureCache::setObject(platform::dataValue(token), "kLKMessageUserDefaultKeyForDeviceToken");
  // A 32-byte token becomes lowercase hex with two digits per byte, here 0x00 through 0x1f.
  EXPECT_EQ(LKUtils::deviceToken(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // Resets again so the bridge drops the scoped class before it goes out of scope.
  LKLogBridge::resetForTesting();
}
