/*
 * Checks LKLogBridge, which forwards log keys to a log manager class found at run time, and the
 * helpers around it. The fixture writes an English string table into the main bundle's
 * LKCommonLog.bundle, so keys resolve to sentences with %@ and %d filled in. FakeLogManager
 * records each line as component, then flag, then text, for example "1/2:" for a common warning.
 * Trace output needs the trace switch or an ErrorsWanted scope as well as the level. The last
 * tests cover the format helper, module lookup and the built-in sentences.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "analytics/api/lk_module_manager.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_log_format.h"
#include "platform/runtime/class_registry.h"
#include "tests/analytics/fake_log_manager.h"
#include "tests/analytics/library_fixture.h"
#include "tests/support/log_keys.h"

using namespace larkspur;
using library_testing::FakeLogManager;
using platform::ScopedClass;
using platform::Value;

namespace {

class LogBridge : public library_testing::LibraryTest {
 protected:
  // The table holds one %@ key and one key with both %@ and %d.
  void SetUp() override {
    LibraryTest::SetUp();
    auto table = platform::Bundle::mainBundle().bundlePath() / "LKCommonLog.bundle" / "strings" / "en";
    std::filesystem::create_directories(table);
    std::ofstream(table / "LKCommonLog.json") << R"json({"common_init_error1":"no application key given (%@)",)json"
                                              << R"json("analytics_init_error70":"event %@ has %d attributes"})json";
    // English is preferred so that the bridge reads the "en" table.
    platform::Bundle::setPreferredLanguages({"en"});
  }
  void TearDown() override {
    platform::Bundle::setPreferredLanguages({});
    LibraryTest::TearDown();
  }
};

}  // namespace

TEST_F(LogBridge, WithoutAManagerNothingIsLoggedOrRegistered) {
  // After a reset with no manager class present, registering fails, no flag is enabled and logging
  // has no effect.
  LKLogBridge::resetForTesting();
  EXPECT_FALSE(LKLogBridge::registerComponent(kLKComponentCommon, "LarkspurCommon", kLKSdkVersion));
  EXPECT_FALSE(LKLogBridge::isLogFlagEnabled(kLKComponentCommon, kLKLogFlagError));
  LK_LOG(kLKLogFlagError, "common_init_error1", "x");  // must simply do nothing
}

TEST_F(LogBridge, KeysAreLookedUpFormattedAndFilteredByLevel) {
  FakeLogManager manager;
  EXPECT_TRUE(LKLogBridge::registerComponent(kLKComponentCommon, "LarkspurCommon", kLKSdkVersion));
  // Registering reports the component's name and the library version.
  EXPECT_EQ(manager.registered, (std::vector<std::string>{"LarkspurCommon 7.1.0"}));
  // A new component's level is 0, so even errors are dropped.
  LK_LOG(kLKLogFlagError, "common_init_error1", "k");  // level 0: nothing
  EXPECT_TRUE(manager.lines.empty());

  // The level is a bit mask, here error and warning only.
  EXPECT_TRUE(LKLogBridge::setComponentLogLevel(kLKComponentCommon, kLKLogFlagError | kLKLogFlagWarning));
  LK_LOG(kLKLogFlagError, "common_init_error1", "k");
  LK_LOG(kLKLogFlagWarning, "analytics_init_error70", "launch", 120);
  // Info is outside the mask and is dropped.
  LK_LOG(kLKLogFlagInfo, "common_init_error1", "filtered");
  // A key with no sentence is logged as the key itself.
  LK_LOG(kLKLogFlagError, "no_text_for_this_key");
  EXPECT_EQ(manager.lines,
            (std::vector<std::string>{"1/1: no application key given (k)", "1/2: event launch has 120 attributes",
                                      "1/1: no_text_for_this_key"}));

  LKLogBridge::setComponentLogLevel(kLKComponentCommon, kLKLogLevelAll);
  // LK_TRACE also needs the trace switch, even at the full level.
  LK_TRACE(kLKLogFlagDebug, "common_init_error1", "trace");  // trace switch is off
  EXPECT_EQ(manager.lines.size(), 3u);
  LKLogBridge::setTraceEnabled(true);
  LK_TRACE(kLKLogFlagDebug, "common_init_error1", "trace");
  LKLogBridge::setTraceEnabled(false);
  EXPECT_EQ(manager.lines.back(), "1/8: no application key given (trace)");
}

// Traced errors (a failed upload) stay quiet while tracing is off, unless a host waits for
// delivery: then each is said once, however often the upload is retried.
TEST_F(LogBridge, TracedErrorsAreSaidOnceWhileAHostWaitsForDelivery) {
  FakeLogManager manager;
  LKLogBridge::setComponentLogLevel(kLKComponentCommon, kLKLogLevelAll);
  // Without a waiting host or the trace switch, this error is dropped.
  LK_TRACE(kLKLogFlagError, "common_init_error1", "before");
  {
    LKLogBridge::ErrorsWanted waiting;
    for (int retry = 0; retry < 3; ++retry) {
      LK_TRACE(kLKLogFlagError, "common_init_error1", "refused");
      LK_TRACE(kLKLogFlagError, "common_init_error1", "timed out");
      // Debug traces stay quiet even while a host waits.
      LK_TRACE(kLKLogFlagDebug, "common_init_error1", "a debug trace");
    }
  }
  {
    LKLogBridge::ErrorsWanted waitingAgain;  // a new wait says it again
    LK_TRACE(kLKLogFlagError, "common_init_error1", "refused");
  }
  // Once the scope ends, errors are quiet again.
  LK_TRACE(kLKLogFlagError, "common_init_error1", "after");
  EXPECT_EQ(manager.lines, (std::vector<std::string>{"1/1: no application key given (refused)",
                                                     "1/1: no application key given (timed out)",
                                                     "1/1: no application key given (refused)"}));
}

// Arguments fill the placeholders in order. %% is a literal percent sign, and %c takes a string's
// first character or a character code, here 45 for "-". A missing argument prints "(null)", an
// object prints as JSON indented by two spaces, and a lone trailing percent sign is kept.
TEST(LogFormat, PlaceholdersTakeArgumentsInOrder) {
  struct Case {
    const char* format;
    std::vector<Value> arguments;
    const char* expected;
  } cases[] = {
      {"%@ and %@", {"a", 2}, "a and 2"},
      {"%d%%", {50}, "50%"},
      {"%ld/%lld/%qi/%lu", {1, 2, 3, 4}, "1/2/3/4"},
      {"%.2f", {3.14159}, "3.14"},
      {"%c%c", {"W", 45}, "W-"},
      {"%@", {}, "(null)"},
      {"%@", {Value{{"k", 1}}}, "{\n  \"k\": 1\n}"},
      {"trailing %", {}, "trailing %"},
      {"%s", {"text"}, "text"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLogText(c.format, c.arguments), c.expected) << c.format;
}

TEST(ModuleManager, ModulesAreFoundByNameAndAsked) {
  // An empty name, or a class that is not registered, does not load.
  EXPECT_FALSE(LKModuleManager::loadModuleClass(""));
  EXPECT_FALSE(LKModuleManager::loadModuleClass("LKLocation"));
  {
    ScopedClass location("LKLocation", {{"loadModule", [](const auto&) { return Value(true); }}});
    EXPECT_TRUE(LKModuleManager::loadModuleClass("LKLocation"));
  }
  {
    ScopedClass location("LKLocation", {{"loadModule", [](const auto&) { return Value("YES"); }}});
    EXPECT_FALSE(LKModuleManager::loadModuleClass("LKLocation"));  // not a number
  }
  {
    ScopedClass location("LKLocation", {});
    EXPECT_FALSE(LKModuleManager::loadModuleClass("LKLocation"));  // does not answer loadModule
  }
  // The fingerprint module is found under a different class and selector. Answering that selector
  // counts as loaded even when it returns null.
  ScopedClass sdk(kLKFingerprintSdkClass, {{kLKFingerprintInitSelector, [](const auto&) { return Value(); }}});
  EXPECT_TRUE(LKModuleManager::loadModuleClass(kLKFingerprintModuleName));
}

TEST_F(LogBridge, ComponentsRegisteredBeforeTheManagerAppearAreRegisteredWhenItDoes) {
  LKLogBridge::resetForTesting();
  EXPECT_FALSE(LKLogBridge::registerComponent(kLKComponentAnalytics, "LarkspurAnalytics", kLKSdkVersion));
  // The bridge is not reset, so the registration made before the manager existed is still pending.
  FakeLogManager manager(/*resetBridge=*/false);
  EXPECT_TRUE(manager.registered.empty());
  LKLogBridge::isLogFlagEnabled(kLKComponentAnalytics, kLKLogFlagError);  // first use finds the manager
  EXPECT_EQ(manager.registered, (std::vector<std::string>{"LarkspurAnalytics 7.1.0"}));
}

// Every key the library's sources log has an English sentence built into the library, so a host
// with no bundle (and no table of its own) reads sentences, not keys.
TEST_F(LogBridge, EveryKeyTheLibraryLogsHasABuiltInSentence) {
  // A missing bundle folder leaves only the built-in sentences, and the reset drops any table read
  // earlier.
  platform::Bundle::setMainBundlePath(root() / "no-bundle");
  LKLogBridge::resetForTesting();
  std::set<std::string> keys;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(SOURCE_DIR) / "analytics")) {
    auto extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".h") continue;
    std::ifstream file(entry.path());
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    keys.merge(testing_support::logKeysIn(text));
  }
  // Guards against a scan that finds no sources, which would otherwise pass with nothing checked.
  ASSERT_GT(keys.size(), 100u) << "the sources were not found";
  for (const auto& key : keys) {
    std::string sentence = LKLogBridge::logText(key);
    EXPECT_NE(sentence, key) << key << " has no sentence";
    // A sentence that merely contains its own key counts as missing.
    EXPECT_EQ(sentence.find(key), std::string::npos) << key << ": " << sentence;
  }
  EXPECT_EQ(LKLogBridge::logText("no_text_for_this_key"), "no_text_for_this_key");
}
