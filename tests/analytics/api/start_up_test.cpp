// Starting the library and its switches. Start-up runs once per process, and CTest runs every
// test in a process of its own, so each test here sees a fresh start.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "analytics/api/larkspur_host.h"
#include "analytics/api/lk_configure.h"
#include "analytics/api/statly.h"
#include "analytics/common/lk_utils.h"
#include "analytics/engine/statly_app.h"
#include "tests/analytics/engine/front_end_fixture.h"

using namespace larkspur;
using platform::ScopedClass;
using platform::Value;

namespace {

// Each test starts with no app key set in the configuration cache.
class StartUp : public library_testing::FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    LKConfigureCache::sharedInstance().setAppkey(std::nullopt);  // nothing started yet
  }
  // The type codes of the events handed over since the last check.
  std::vector<int32_t> types() {
    std::vector<int32_t> found;
    for (const auto& event : handed()) found.push_back(typeCode(event.eEventType));
    return found;
  }
  // Empty when no key has been stored.
  static std::string storedKey() { return platform::stringOf(LKConfigureCache::objectWithKey("appkey")).value_or(""); }
  static bool has(const std::vector<int32_t>& list, int32_t type) {
    return std::find(list.begin(), list.end(), type) != list.end();
  }
};

}  // namespace

TEST_F(StartUp, RunsOncePerProcessAndKeepsTheFirstKey) {
  // An empty key logs common_init_error1 and hands over no events.
  LKConfigure::initWithAppkey("", "channel");
  EXPECT_TRUE(log->logged("common_init_error1"));
  EXPECT_TRUE(types().empty());

  LKConfigure::initWithAppkey("first-key", "channel-1");
  auto first = types();
  EXPECT_TRUE(has(first, 4)) << "the zero envelope is asked for";
  EXPECT_TRUE(has(first, 256)) << "the first session starts";
  EXPECT_EQ(storedKey(), "first-key");
  EXPECT_EQ(LKConfigureCache::sharedInstance().appkey(), "first-key");
  EXPECT_EQ(LKConfigureCache::sharedInstance().channel(), "channel-1");
  EXPECT_TRUE(log->logged("common_init_info1"));

  forget();
  // A second start with another key hands over nothing and keeps the first key, because the
  // start-up code runs once per process.
  LKConfigure::initWithAppkey("second-key", "");
  EXPECT_TRUE(types().empty());
  EXPECT_FALSE(log->logged("common_init_warn2")) << "the once-only part does not run again";
  EXPECT_EQ(storedKey(), "first-key");
  EXPECT_EQ(LKConfigureCache::sharedInstance().appkey(), "first-key");
}

TEST_F(StartUp, AChangedKeyReplacesTheStoredOneWithAWarning) {
  // When a stored key differs from the one given, both warnings are logged and the new key
  // replaces the stored one.
  LKConfigureCache::setObject(Value("old-key"), "appkey");
  LKConfigure::initWithAppkey("new-key", "");
  EXPECT_TRUE(log->logged("common_init_warn1"));
  EXPECT_TRUE(log->logged("common_init_warn2"));
  EXPECT_EQ(storedKey(), "new-key");
}

TEST_F(StartUp, SiblingModulesAreFoundByNameAndStarted) {
  std::vector<std::string> started;
  auto recordStart = [&](const char* who) {
    // Each fake method records "module:first argument", so the expected list shows both the call
    // order and the key that was passed.
    return [&started, who](const std::vector<Value>& a) {
      started.push_back(std::string(who) + ":" + a.at(0).get<std::string>());
      return Value();
    };
  };
  // Classes registered with no methods still count as present.
  ScopedClass binding("LKAutoEventBindingManager", {});
  ScopedClass social("LKSocialManager", {{"defaultManager", [](const auto&) { return Value(true); }},
                                         {"setLkSocialAppkey:", recordStart("social")}});
  ScopedClass errors("LKErrorCatch", {});
  ScopedClass abTest("LKABTestManager", {{"initWithAppkey:", recordStart("ab")}});
  ScopedClass visual("LKVisual", {{"startWithAppkey:", recordStart("visual")}});
  LKConfigure::initWithAppkey("key", "channel");
  EXPECT_EQ(LKUtils::componentFlags(), "vseoix");
  // Modules are started in this order: visual, then social, then A/B test.
  EXPECT_EQ(started, (std::vector<std::string>{"visual:key", "social:key", "ab:key"}));
  EXPECT_TRUE(log->logged("common_init_warn3"));
}

TEST_F(StartUp, AnalyticsSwitchedOffStartsNoSessionAndRecordsNothing) {
  LKConfigure::setAnalyticsEnabled(false);
  EXPECT_TRUE(LKConfigureCache::sharedInstance().aEnabled());  // the flag says "off"
  LKConfigure::initWithAppkey("key", "channel");
  EXPECT_EQ(LKUtils::componentFlags(), "oi");
  EXPECT_FALSE(has(types(), 256));

  // The analytics mask is set to 0 first, so the check below shows that setLogEnabled left it
  // unchanged.
  log->masks[kLKComponentAnalytics] = 0;
  LKConfigure::setLogEnabled(true);
  EXPECT_EQ(log->masks[kLKComponentCommon], kLKLogLevelAll);
  EXPECT_EQ(log->masks[kLKComponentAnalytics], 0u) << "the analytics component is left alone";

  Statly::event("e");
  handed();
  EXPECT_TRUE(log->logged("analytics_init_warn23"));
}

TEST_F(StartUp, WrapperTypesComeFromAFixedList) {
  struct Case {
    std::string type, version;
    bool taken;
  } cases[] = {
      {"unity", "1", false}, {"", "1", false}, {"Qt", "6", false}, {"Unity", "", true}, {"flutter", "3.1", true}};
  for (const auto& c : cases) {
    auto& cache = LKConfigureCache::sharedInstance();
    cache.setWraperType("before");
    cache.setWraperVersion("before");
    EXPECT_EQ(LKConfigure::setWraperType(c.type, c.version), c.taken) << c.type;
    EXPECT_EQ(cache.wraperType(), c.taken ? c.type : "before") << c.type;
    EXPECT_EQ(cache.wraperVersion(), c.taken && !c.version.empty() ? c.version : "before") << c.type;
  }
}

TEST_F(StartUp, SessionIdentifiersAreFreshDigests) {
  std::string a = StatlyApp::sessionId(), b = StatlyApp::sessionId();
  EXPECT_NE(a, b);
  // Each identifier is 32 characters of digits and upper-case A to F.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); })) << a;
}

TEST_F(StartUp, StatlyStartRefusesAnEmptyKey) {
  Statly::startWithAppkey("");
  EXPECT_TRUE(log->logged("analytics_init_error19"));
  EXPECT_FALSE(Statly::getPageView());
}

TEST_F(StartUp, EverythingWorksWithoutALogManager) {
  // With the log manager null, none of the calls below may fail; of the three events, only "ok" is
  // recorded.
  log.reset();
  LKConfigure::setLogEnabled(true);
  LKConfigure::initWithAppkey("key", "");
  Statly::event("");
  Statly::event("e", std::string(300, 'x'));
  Statly::event("ok");
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(StartUp, AProgramWithoutABundleIsToldOnceWhatStoodInForItsFacts) {
  platform::Bundle::setMainBundlePath(root() / "no-bundle");
  LKConfigure::initWithAppkey("key", "channel");
  // Two starts in one process still log each substitution error only once.
  LKConfigure::initWithAppkey("key", "channel");
  for (const char* key : {"common_facts_error1", "common_facts_error2", "common_facts_error3"}) {
    EXPECT_EQ(log->loggedCount(key), 1u) << key;
  }
  EXPECT_TRUE(has(types(), 256)) << "it starts all the same, its session included";
}

TEST_F(StartUp, DeliveryAnswersAtOnceWithoutACollectionHost) {
  // With the collector variable set empty, no collection host is configured.
  testing_support::ScopedEnv noCollector("LARKSPUR_COLLECTOR", "");
  LKConfigure::initWithAppkey("key", "channel");
  EXPECT_FALSE(host::collectorConfigured());
  EXPECT_FALSE(host::deliverEverything(30));
  // It said why at once, instead of asking for 30 seconds.
  EXPECT_TRUE(log->logged("common_deliver_error1"));
  // common_deliver_error3 is absent, so the 30-second wait was never entered.
  EXPECT_FALSE(log->logged("common_deliver_error3"));
}
