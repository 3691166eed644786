// Report policies: which policy the server's settings select, the send intervals and their
// bounds, and each policy's time rule.

#include <gtest/gtest.h>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/transport/lk_com_report_policy.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_imprint.h"
#include "platform/foundation/clock.h"
#include "tests/analytics/library_fixture.h"

using namespace larkspur;
using platform::Value;

namespace {

// Each test starts from the library fixture with a manual clock fixed at 1,800,000,000 seconds, so
// every "hours ago" the tests store is an exact distance from the policies' idea of now.
class ReportPolicy : public library_testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Installed after the base SetUp and removed before the base TearDown, so the library runs
    // entirely under the fixed clock.
    platform::ManualClock::install(1'800'000'000);
  }
  void TearDown() override {
    platform::ManualClock::uninstall();
    LibraryTest::TearDown();
  }
  static void imprint(const std::vector<std::pair<std::string, std::string>>& values) {
    library_testing::storeImprint(values);
  }
  // Stores the time of the last post as now minus hours × 3600 seconds; for 25 hours that is
  // 1,800,000,000 − 90,000 = 1,799,910,000.
  static void lastPostHoursAgo(double hours) {
    LKConfigureCache::setObject(Value(platform::Clock::secondsSince1970() - hours * 3600), "lastPostInterval");
  }
};

}  // namespace

// The table expects the following: no imprint gives code 1, "7" falls back to 1, "11" is kept, "0"
// is kept only when the integrated-test switch equals 1, defcon 2 turns policy 6 into 10, and a
// stored experiment value replaces the server's choice.
TEST_F(ReportPolicy, TheCodeFollowsTheServer) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> imprint;
    std::optional<int64_t> experiment;
    int64_t code;
  } cases[] = {
      {{}, std::nullopt, 1},
      {{{"report_policy", "7"}}, std::nullopt, 1},
      {{{"report_policy", "11"}}, std::nullopt, 11},
      {{{"report_policy", "0"}}, std::nullopt, 1},
      {{{"report_policy", "0"}, {"integrated_test", "1"}}, std::nullopt, 0},
      // The switch is the integer 1, however the text writes it.
      {{{"report_policy", "0"}, {"integrated_test", "01"}}, std::nullopt, 0},
      {{{"report_policy", "0"}, {"integrated_test", " 1"}}, std::nullopt, 0},
      {{{"report_policy", "0"}, {"integrated_test", "1.0"}}, std::nullopt, 0},
      {{{"report_policy", "0"}, {"integrated_test", "2"}}, std::nullopt, 1},
      {{{"report_policy", "6"}, {"defcon", "2"}}, std::nullopt, 10},
      {{{"report_policy", "6"}, {"defcon", "4"}}, std::nullopt, 6},
      {{{"report_policy", "11"}}, 8, 8},
  };
  auto& manager = LKComReportPolicyManager::sharedInstance();
  // Each case stores a fresh imprint, so settings from the previous case do not carry over.
  for (const auto& c : cases) {
    imprint(c.imprint);
    // The builder and the policy read the integrated-test switch the same way.
    EXPECT_EQ(LKEnvelopeBuild::isIntegratedTestModel(), LKComReportPolicyManager::checkLocalIntegration());
    if (c.experiment) {
      LKConfigureCache::setObject(Value(*c.experiment), "lkExperimentRPT");
    } else {
      // Removed when the case has no experiment, so an earlier case's override cannot leak into
      // this one.
      LKConfigureCache::removeObjectForKey("lkExperimentRPT");
    }
    // On a mismatch the failing case's imprint is printed.
    EXPECT_EQ(manager.curReportPolicyType(), c.code) << Value(c.imprint).dump();
  }
}

// Per the table, the log interval keeps 90 unless the value is 600, and the real-time interval
// takes 60 or 12.5 but drops to 15 for 600, 100000, empty text or any non-decimal form.
TEST_F(ReportPolicy, IntervalsStayWithinTheirBounds) {
  struct Case {
    std::string interval;
    double log, realTime;
  } cases[] = {{"60", 90, 60},
               {"100000", 90, 15},
               {"600", 600, 15},
               {"", 90, 15},
               {"12.5", 90, 12.5},
               // Decimal seconds only: other forms fall back as out-of-range values do.
               {"0x10", 90, 15},
               {"1e2", 90, 15},
               {"inf", 90, 15},
               {"nan", 90, 15},
               {"ten", 90, 15}};
  auto& manager = LKComReportPolicyManager::sharedInstance();
  for (const auto& c : cases) {
    // Only "report_interval" is stored, so both calculations read the same single setting.
    imprint({{"report_interval", c.interval}});
    EXPECT_EQ(manager.calculateLogSendInterval(), c.log) << c.interval;
    EXPECT_EQ(manager.calculateRealTimeSendInterval(), c.realTime) << c.interval;
  }
}

// The expected verdicts bracket each rule: smart sends between 25 and 27 hours, defcon 2 between 5
// and 9 hours, defcon 1 already at 4 hours, interval between one and two minutes, batch at once,
// and no recorded post always sends.
TEST_F(ReportPolicy, TimeRules) {
  struct Case {
    std::string what;
    int64_t code;
    int32_t defcon;
    std::optional<double> hoursSincePost;
    bool verdict;
  } cases[] = {
      {"smart, 25 hours", kLKPolicySmart, 0, 25, false},
      {"smart, 27 hours", kLKPolicySmart, 0, 27, true},
      {"smart, never", kLKPolicySmart, 0, std::nullopt, true},
      {"defcon 2, 5 hours", kLKPolicyDefcon, 2, 5, false},
      {"defcon 2, 9 hours", kLKPolicyDefcon, 2, 9, true},
      {"defcon 2, never", kLKPolicyDefcon, 2, std::nullopt, true},
      {"defcon 1, 4 hours", kLKPolicyDefcon, 1, 4, true},
      {"interval, a minute", kLKPolicyInterval, 0, 1.0 / 60, false},
      {"interval, two minutes", kLKPolicyInterval, 0, 2.0 / 60, true},
      {"batch", kLKPolicyBatch, 0, 0.001, true},
  };
  auto& manager = LKComReportPolicyManager::sharedInstance();
  // Without a delegate the verdict is the policy's own time rule alone.
  manager.setDelegate(nullptr);
  for (const auto& c : cases) {
    // Defcon is set on the envelope builder before the policy is chosen, since the defcon cases
    // depend on it.
    LKEnvelopeBuild::sharedInstance().setDefcon(c.defcon);
    if (c.hoursSincePost) {
      lastPostHoursAgo(*c.hoursSincePost);
    } else {
      LKConfigureCache::removeObjectForKey("lastPostInterval");
    }
    // Forcing the code skips the imprint-based choice tested above.
    manager.forceChangeReportPolicy(c.code);
    EXPECT_EQ(manager.curReportPolicy()->doShouldCommitJobwithContext(Value(1)), c.verdict) << c.what;
  }
}

// The delegate's additional condition can veto a yes, and its or-condition can turn a no into a
// yes.
TEST_F(ReportPolicy, TheEnginesConditionsRefineTheVerdict) {
  struct Delegate : LKComReportPolicyProtocol {
    bool additional = true, alternative = false;
    bool additionalConditionFromDelegateWithReportPolicyType(int64_t, const Value&) override { return additional; }
    bool orConditionFromDelegateWithReportPolicyType(int64_t, const Value&) override { return alternative; }
  } delegate;
  auto& manager = LKComReportPolicyManager::sharedInstance();
  manager.setDelegate(&delegate);
  manager.forceChangeReportPolicy(kLKPolicyBatch);
  EXPECT_TRUE(manager.shoudleSetupReportDataWithContext(Value(1)));
  delegate.additional = false;
  // Batch alone says yes; a false additional condition overrides it.
  EXPECT_FALSE(manager.shoudleSetupReportDataWithContext(Value(1)));
  delegate.alternative = true;  // the or-condition makes every policy say yes
  manager.forceChangeReportPolicy(kLKPolicySmart);
  lastPostHoursAgo(1);
  // Smart with a post one hour ago would say no by its time rule, yet the or-condition makes it
  // yes.
  EXPECT_TRUE(manager.shoudleSetupReportDataWithContext(Value(1)));
  // The manager is shared and the delegate lives on this stack, so it is detached before the test
  // returns.
  manager.setDelegate(nullptr);
}
