// The engine where records used to be lost or counted wrong: a lagging work queue while the user
// comes and goes, the first-launch mark, the first activation's announcement, what counts as
// work to send, a start in the background after a version change, and report bodies that do not
// fit.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "analytics/api/statly.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/device/lk_helper.h"
#include "analytics/engine/lk_an_terminate.h"
#include "analytics/engine/lk_com_package.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/engine/statly_session.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/store/lk_ua_db.h"
#include "analytics/transport/lk_com_report_policy.h"
#include "analytics/transport/lk_timer_manager.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/json.h"
#include "platform/ui/application.h"
#include "tests/analytics/engine/front_end_fixture.h"

using namespace larkspur;
using platform::Value;

namespace {

class EngineEdges : public library_testing::FrontEndTest {
 protected:
  void SetUp() override {
    platform::ManualClock::install(1'800'000'000);
    FrontEndTest::SetUp();
    LKConfigureCache::sharedInstance().setENetStatus(0);  // no uploads: the store keeps everything
  }
  void TearDown() override {
    FrontEndTest::TearDown();
    platform::ManualClock::uninstall();
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      platform::RunLoop::main().runUntilIdle();
      LKWorkDispatch::waitUntilIdle();
    }
  }
  static void start() {
    StatlySession::startWithAppkey("test-key");
    settle();
  }
  static std::string sid() { return StatlyInternal::sharedInstance().sessionID(); }
  static auto& store() { return LKUaDB::sharedInstance(); }
  // Holds the work queue until the returned semaphore is signalled, as a slow disk would.
  static std::shared_ptr<platform::DispatchSemaphore> holdWorkQueue() {
    auto release = std::make_shared<platform::DispatchSemaphore>(0);
    LKWorkDispatch::getWorkQueue()->async([release] { release->wait(); });
    return release;
  }
  static Value pagesOf(const std::string& session) {
    Value rows = store().loadPageTable(session);
    std::string text = rows.empty() ? "" : rows[0]["page"].get<std::string>();
    return text.empty() ? Value::array() : *platform::parseJson(text);
  }
};

}  // namespace

TEST_F(EngineEdges, QuickFocusChangesWhileTheQueueLagsCloseEverySessionAndKeepItsPages) {
  start();
  std::string first = sid();
  auto release = holdWorkQueue();
  for (int i = 0; i < 5; ++i) Statly::logPageView("page" + std::to_string(i), 2);
  auto& application = platform::Application::shared();
  for (int i = 0; i < 3; ++i) {
    application.resignActive();
    application.becomeActive();
  }
  application.resignActive();
  release->signal();
  settle();
  EXPECT_EQ(store().rowSdCountInTable("__sd", ""), 4) << "every session ended";
  EXPECT_EQ(store().rowCountInTable("__sd"), 4) << "and none stayed open";
  EXPECT_EQ(pagesOf(first).size(), 5u) << "the pages belong to the session they were viewed in";
}

TEST_F(EngineEdges, TheFirstLaunchMarkGoesToTheFirstEventAfterTheCall) {
  start();
  auto release = holdWorkQueue();
  Statly::event("purchase");  // before the call: not marked
  Statly::setFirstLaunchEvent(Value::array({"purchase"}));
  Statly::event("purchase");
  Statly::event("purchase");
  release->signal();
  settle();
  StatlyInternal::sharedInstance().flushMemoryEventsIntoDB();
  Value stored = LKComEvent::loadTable("");
  ASSERT_EQ(stored.size(), 3u);
  std::vector<bool> marked;
  for (const auto& row : stored) {
    marked.push_back(platform::parseJson(row["context"].get<std::string>())->contains("$st_fl"));
  }
  EXPECT_EQ(marked, (std::vector<bool>{false, true, false}));
}

TEST_F(EngineEdges, TheFirstActivationIsAnnouncedByTheFirstStartEnvelopeMade) {
  LKConfigureCache::sharedInstance().setENetStatus(1);
  markZeroStateEnded();
  // The network comes back before the first session starts: nothing to announce yet.
  platform::NotificationCenter::defaultCenter().postNotificationName(kLKReachabilityChangedNotificationFromLKCommon,
                                                                     nullptr, Value{{"status", 1}});
  settle();
  EXPECT_TRUE(LKConfigureCache::objectWithKey("lkActivateMsg").is_null());
  start();
  EXPECT_FALSE(LKConfigureCache::objectWithKey("lkActivateMsg").is_null());
  EXPECT_EQ(LKFileUtility::envelopeFilesWithSubFolder("sessionstart").size(), 1u);
}

TEST_F(EngineEdges, OnlyEndedSessionsAreWorkToSend) {
  start();
  EXPECT_FALSE(StatlyInternal::sharedInstance().hasJob()) << "the running session's open row is not";
  platform::Application::shared().resignActive();
  settle();
  EXPECT_TRUE(StatlyInternal::sharedInstance().hasJob());
}

// The first start of a process after a version change, in the foreground or the background:
// whether it asks the report policy to send (the real-time policy then sets its timer).
bool firstStartAfterAVersionChangeAsksToSend(bool background) {
  library_testing::storeImprint({{"report_policy", "11"}});
  auto& policies = LKComReportPolicyManager::sharedInstance();
  policies.changeCurReportPolicy(policies.curReportPolicyType());
  LKConfigureCache::setObject(Value("0.9"), "LKAppVersion");
  if (background) platform::Application::shared().enterBackground();
  StatlySession::startWithAppkey("test-key");
  for (int i = 0; i < 3; ++i) {
    platform::RunLoop::main().runUntilIdle();
    LKWorkDispatch::waitUntilIdle();
  }
  return LKTimerManager::sharedInstance().existTimer("KLKRealTimerForBegonia");
}

TEST_F(EngineEdges, AStartInTheForegroundAfterAVersionChangeAsksToSend) {
  EXPECT_TRUE(firstStartAfterAVersionChangeAsksToSend(false));
}

TEST_F(EngineEdges, AStartInTheBackgroundAfterAVersionChangeSendsNothingYet) {
  EXPECT_FALSE(firstStartAfterAVersionChangeAsksToSend(true));
}

TEST_F(EngineEdges, ReportBodiesThatDoNotFitLeaveNothingStuckBehindThem) {
  start();
  auto& engine = StatlyInternal::sharedInstance();
  // One ended session whose page list alone is larger than a whole body.
  LKANTerminate::insertSessionTable("huge", "1000");
  LKANTerminate::insertSessionEndTable("huge", "2000");
  Value pages = Value::array();
  for (int i = 0; i < 20000; ++i)
    pages.push_back({{"page_name", "p" + std::to_string(i)}, {"duration", 10}, {"ts", i}});
  store().insertPageToSdTable("huge", *platform::jsonText(pages));
  // Many events: together more than a body holds, each small.
  Value wide = Value::object();
  for (int i = 0; i < 10; ++i) wide["k" + std::to_string(i)] = std::string(100, 'v');
  for (int i = 0; i < 900; ++i) Statly::eventAttributes("e", wide);
  settle();
  constexpr int64_t kBudget = 600000;
  Value body = onWorkQueue([&] { return engine.setupReportData(kBudget); });
  EXPECT_TRUE(log->logged("analytics_init_warn32")) << "the session that can never fit is dropped";
  EXPECT_TRUE(store().loadPageTable("huge").empty());
  std::string json = *platform::jsonText(body);
  EXPECT_LE(json.size(), static_cast<size_t>(kBudget));
  ASSERT_TRUE(body["header"].contains("eof")) << "the body was trimmed";
  EXPECT_GT(body["header"]["eof"].get<int64_t>(), kBudget) << "eof is the size that did not fit";

  // An envelope too large for a single remaining row: the row goes instead of blocking the rest.
  store().runSql("DELETE FROM __et");
  Statly::eventAttributes("e", wide);
  settle();
  onWorkQueue([&] {
    engine.flushMemoryEventsIntoDB();
    engine.setupReportData(kBudget);
    engine.removeCacheData(Value{{"exception", static_cast<int>(LKEnvelopeError::kEnvelopeTooLarge)}});
  });
  EXPECT_EQ(store().rowCountInTable("__et"), 0);
  EXPECT_TRUE(log->logged("analytics_init_warn33"));
}

// Bodies are fitted to their budget by summing row lengths: each body must still be the package
// the stored rows make, every row must leave exactly once and in store order, and nothing may
// pass its budget.
TEST_F(EngineEdges, BodiesCarryEveryStoredRowOnceAsThePackageOfTheirRows) {
  start();
  auto& engine = StatlyInternal::sharedInstance();
  auto eventText = [](int i) {
    return *platform::jsonText(Value{{"id", "e"}, {"n", i}, {"path", "/movies/" + std::string(300, 'm')}});
  };
  store().file().transaction([&] {
    for (int i = 0; i < 4000; ++i) LKComEvent::insertTable("s" + std::to_string(i % 3), "e", eventText(i), "ekv");
    return true;
  });
  struct Case {
    const char* name;
    int64_t budget;
    size_t bodies;
  } cases[] = {{"one body holds everything", 2'000'000, 1}, {"three bodies", 600'000, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value stored = onWorkQueue([] { return LKComEvent::loadTableWithVersion(LKHelper::appVersionString(), ""); });
    ASSERT_EQ(stored.size(), 4000u);
    // What the package of all rows would be, shaped the way it always was.
    auto whole = LKComPackage::packageWithErrors(Value::array(), stored, Value::array(), Value(), Value::object(),
                                                 Value(), Value(), Value(), Value());
    ASSERT_TRUE(whole);
    std::map<std::string, std::vector<Value>> sent;
    size_t bodies = 0;
    for (; bodies < 10 && store().rowCountInTable("__et") > 0; ++bodies) {
      Value body = onWorkQueue([&] { return engine.setupReportData(c.budget); });
      ASSERT_TRUE(body.contains("content"));
      Value withoutEof = body;
      withoutEof["header"].erase("eof");
      EXPECT_LE(platform::jsonText(withoutEof)->size(), static_cast<size_t>(c.budget));
      if (c.bodies == 1) {
        EXPECT_EQ(body, *whole);
      }
      for (const auto& group : body["content"]["analytics"]["ekv"]) {
        for (const auto& [session, events] : group.items()) {
          for (const auto& event : events) sent[session].push_back(event);
        }
      }
      onWorkQueue([&] { engine.removeCacheData(Value{{"header", Value::object()}}); });
    }
    EXPECT_EQ(bodies, c.bodies);
    std::map<std::string, std::vector<Value>> expected;
    for (const auto& group : (*whole)["content"]["analytics"]["ekv"]) {
      for (const auto& [session, events] : group.items()) expected[session] = events.get<std::vector<Value>>();
    }
    EXPECT_EQ(sent, expected);
    // The same rows again for the next case.
    store().file().transaction([&] {
      for (int i = 0; i < 4000; ++i) LKComEvent::insertTable("s" + std::to_string(i % 3), "e", eventText(i), "ekv");
      return true;
    });
  }
}

// An envelope too large for its limit is refused before it is written; the rows then leave in
// smaller bodies, fitted by what the refusal showed, instead of after halvings.
TEST_F(EngineEdges, BodiesWhoseEnvelopeIsTooLargeAreSplitBeforeAnythingIsWritten) {
  start();
  markZeroStateEnded();
  auto& engine = StatlyInternal::sharedInstance();
  auto& builder = LKEnvelopeBuild::sharedInstance();
  std::mt19937 random(3);
  auto noise = [&] {
    std::string text(400, 'x');
    for (auto& c : text) c = static_cast<char>('a' + random() % 26);
    return text;
  };
  store().file().transaction([&] {
    for (int i = 0; i < 2000; ++i) {
      LKComEvent::insertTable("s", "e", *platform::jsonText(Value{{"id", "e"}, {"n", i}, {"noise", noise()}}), "ekv");
    }
    return true;
  });
  int refused = 0, written = 0;
  onWorkQueue([&] {
    for (int round = 0; round < 40 && LKComEvent::rowCountInTable() > 0; ++round) {
      Value report = engine.setupReportData(builder.maxDataSpace());
      ASSERT_TRUE(report.contains("content"));
      Value result = builder.buildEnvelopeWithExtHeader(report["header"], std::move(report["content"]));
      (result.contains("exception") ? refused : written)++;
      engine.removeCacheData(result);
    }
  });
  EXPECT_EQ(store().rowCountInTable("__et"), 0);
  EXPECT_EQ(refused, 1) << "one refusal teaches the fit";
  auto files = LKFileUtility::envelopeFiles();
  EXPECT_EQ(files.size(), static_cast<size_t>(written));
  for (const auto& file : files) EXPECT_LE(std::filesystem::file_size(file), kLKMaxEnvelopeBytes);
}

TEST_F(EngineEdges, AnOldVersionsBacklogLeavesInAsManyBodiesAsItTakes) {
  markZeroStateEnded();
  Value wide = Value::object();
  for (int i = 0; i < 10; ++i) wide["k" + std::to_string(i)] = std::string(200, 'v');
  std::string text = *platform::jsonText(Value{{"id", "e"}, {"ts", 1}, {"attributes", wide}});
  store().file().transaction([&] {
    for (int i = 0; i < 1500; ++i) LKComEvent::insertTable("old-session", "e", text, "ekv");
    return true;
  });
  store().runSql("UPDATE __et SET __ve='0.9'");
  LKConfigureCache::setObject(Value("0.9"), "LKAppVersion");
  start();
  EXPECT_EQ(store().rowCountInTable("__et"), 0) << "no row of the old version is stranded";
  EXPECT_GE(LKFileUtility::envelopeFiles().size(), 2u);
}
