// The engine in virtual time: sessions from the lifecycle, events into the store in batches, the
// event limit, timed events, pages, sign-in, preset properties, and what happens when the store
// cannot take a write.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "analytics/api/statly.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/device/lk_helper.h"
#include "analytics/engine/lk_a_attribute.h"
#include "analytics/engine/lk_aoc_tools.h"
#include "analytics/engine/statly_app.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/engine/statly_session.h"
#include "analytics/store/lk_ua_db.h"
#include "analytics/store/lk_uc_db.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/json.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/appearance_observer.h"
#include "platform/ui/application.h"
#include "tests/analytics/engine/front_end_fixture.h"

using namespace larkspur;
using platform::Value;

namespace {

constexpr double kStart = 1'800'000'000;  // wall seconds at the start of each test

class Engine : public library_testing::FrontEndTest {
 protected:
  void SetUp() override {
    platform::ManualClock::install(kStart);
    FrontEndTest::SetUp();
    LKConfigureCache::sharedInstance().setENetStatus(0);  // no uploads: the store keeps everything
  }
  void TearDown() override {
    FrontEndTest::TearDown();
    platform::ManualClock::uninstall();
  }
  // Starts the library's sessions and lets the first start be recorded.
  void start() {
    StatlySession::startWithAppkey("test-key");
    settle();
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      platform::RunLoop::main().runUntilIdle();
      LKWorkDispatch::waitUntilIdle();
    }
  }
  static void advance(double seconds) { platform::ManualClock::advance(seconds); }
  static void resign() {
    platform::Application::shared().becomeActive();  // the resign needs an active application
    settle();
    platform::Application::shared().resignActive();
    settle();
  }
  static Value sessions() { return LKUaDB::sharedInstance().loadSdTable(""); }
  static int64_t eventRows() { return LKUaDB::sharedInstance().rowCountInTable("__et"); }
  static double nowMS() { return platform::Clock::millisecondsSince1970(); }
  static std::string sid() { return StatlyInternal::sharedInstance().sessionID(); }
};

}  // namespace

TEST_F(Engine, EachActivationAfterAResignIsANewSession) {
  start();
  std::string first = sid();
  double begin = nowMS();
  advance(5);
  // A second did-become-active while the session runs (start-up already made the application
  // active) starts no new session.
  platform::NotificationCenter::defaultCenter().postNotificationName(platform::kApplicationDidBecomeActiveNotification,
                                                                     &platform::Application::shared());
  settle();
  EXPECT_EQ(sid(), first);
  EXPECT_TRUE(log->logged("analytics_init_warn6"));
  platform::Application::shared().resignActive();
  settle();
  advance(2);
  platform::Application::shared().becomeActive();
  settle();
  std::string second = sid();
  EXPECT_NE(second, first);
  advance(3);
  platform::Application::shared().resignActive();
  settle();

  Value ended = sessions();
  ASSERT_EQ(ended.size(), 2u) << ended.dump();
  EXPECT_EQ(ended[0]["sessionId"], first);
  EXPECT_EQ(ended[0]["start_time"], std::to_string(static_cast<int64_t>(begin)));
  EXPECT_EQ(ended[0]["end_time"], std::to_string(static_cast<int64_t>(begin + 5000)));
  EXPECT_EQ(ended[1]["sessionId"], second);
  EXPECT_EQ(ended[1]["end_time"], std::to_string(static_cast<int64_t>(begin + 10000)));
  // The first start ever went into the outbox at once; the second waits in the store for the
  // network.
  EXPECT_EQ(LKFileUtility::envelopeFilesWithSubFolder("sessionstart").size(), 1u);
  EXPECT_EQ(LKUaDB::sharedInstance().rowCountInTable("__st"), 1);
}

TEST_F(Engine, TheOldSessionEndsUnderItsOwnIdEvenWhenTheNextBeganFirst) {
  start();
  std::string first = sid();
  platform::Application::shared().becomeActive();
  settle();
  // The work queue is busy while the user leaves and comes back at once.
  platform::DispatchSemaphore release(0);
  LKWorkDispatch::getWorkQueue()->async([&] { release.wait(); });
  advance(4);
  platform::Application::shared().resignActive();
  platform::Application::shared().becomeActive();
  EXPECT_NE(sid(), first);
  release.signal();
  settle();
  Value ended = sessions();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["sessionId"], first);
}

TEST_F(Engine, TerminatingAfterAResignEndsTheSessionOnce) {
  start();
  resign();
  platform::Application::shared().terminate();
  settle();
  EXPECT_EQ(sessions().size(), 1u);
  // A terminate with the session running writes its end at once, on the calling thread.
  platform::Application::shared().becomeActive();
  settle();
  advance(1);
  platform::Application::shared().terminate();
  EXPECT_EQ(sessions().size(), 2u);
}

TEST_F(Engine, EventsReachTheStoreInBatchesOfTen) {
  start();
  for (int i = 0; i < 9; ++i) Statly::event("tap");
  settle();
  EXPECT_EQ(eventRows(), 0);
  EXPECT_EQ(StatlyInternal::sharedInstance().recordsInMemory(), 9u);
  Statly::event("tap");
  settle();
  EXPECT_EQ(eventRows(), 10);
  EXPECT_EQ(StatlyInternal::sharedInstance().recordsInMemory(), 0u);
  Value stored = LKComEvent::loadTable("");
  EXPECT_EQ(stored[0]["sessionId"], sid());
  EXPECT_EQ(stored[0]["type"], "ekv");
}

TEST_F(Engine, TheEightHourLimit) {
  struct Case {
    std::string what;
    uint64_t scenario;
    int64_t counted;  // events already counted in the period
    double since;     // seconds since the period began
    bool accepted;
  } cases[] = {
      {"5000th", 0, 4999, 10, true},
      {"5001st", 0, 5000, 10, false},
      {"10001st in a game", 1, 10000, 10, false},
      {"10000th in a game", 1, 9999, 10, true},
      {"just at the period's end", 0, 5000, 28800, false},
      {"one second later", 0, 5000, 28801, true},
      {"a clock set back", 0, 5000, -60, true},
  };
  StatlyInternal::sharedInstance();  // its limit reads the settings on first use, below
  for (const auto& c : cases) {
    // A fresh engine per case would need a fresh process; the limit lives in the engine.
    LKEventLimit limit;
    LKConfigureCache::setObject(Value(c.counted), "lkPeriodEvtCount");
    LKConfigureCache::setObject(Value(platform::Clock::secondsSince1970() - c.since), "lkSeparatedTime");
    EXPECT_EQ(limit.accept(c.scenario == 1), c.accepted) << c.what;
    limit.flush();
    int64_t stored = platform::integerOf(LKConfigureCache::objectWithKey("lkPeriodEvtCount")).value_or(-1);
    if (c.since > 28800 || c.since < 0) {
      EXPECT_EQ(stored, 1) << c.what << ": a new period counts from one";
    } else {
      EXPECT_EQ(stored, c.accepted ? c.counted + 1 : c.counted) << c.what;
    }
  }
  EXPECT_TRUE(log->logged("analytics_init_warn19"));
}

TEST_F(Engine, TimedEventsPairWithTheLatestBegin) {
  start();
  Statly::beginEvent("video", "intro");
  advance(1);
  Statly::beginEvent("video", "intro");
  advance(2);
  Statly::endEvent("video", "intro");
  Statly::endEvent("video", "outro");  // no begin: nothing
  settle();
  StatlyInternal::sharedInstance().flushMemoryEventsIntoDB();
  Value stored = LKComEvent::loadTable("");
  ASSERT_EQ(stored.size(), 1u);
  auto context = platform::parseJson(stored[0]["context"].get<std::string>());
  EXPECT_EQ((*context)["du"], 2000) << "the second begin was paired";
  // The first begin is still open: another end pairs with it.
  Statly::endEvent("video", "intro");
  // A keyed event that lasted two hours is dropped at its end.
  Statly::beginEvent("upload", "file-1", Value{{"size", 3}});
  advance(7200);
  Statly::endEventPrimarykey("upload", "file-1");
  settle();
  StatlyInternal::sharedInstance().flushMemoryEventsIntoDB();
  EXPECT_EQ(eventRows(), 2);
}

TEST_F(Engine, EventsOutsideASessionWaitAndAreKept) {
  Statly::event("early");  // no session yet
  settle();
  EXPECT_EQ(StatlyInternal::sharedInstance().recordsInMemory(), 1u);
  start();
  StatlyInternal::sharedInstance().saveAndCleanCache();
  EXPECT_EQ(eventRows(), 1);
}

TEST_F(Engine, ManualPagesGoToTheSessionFiveAtATime) {
  start();
  for (int i = 0; i < 4; ++i) Statly::logPageView("page" + std::to_string(i), 2);
  settle();
  auto pageList = [] {
    Value rows = LKUaDB::sharedInstance().loadPageTable(sid());
    std::string text = rows.empty() ? "" : rows[0]["page"].get<std::string>();
    return text.empty() ? Value::array() : *platform::parseJson(text);
  };
  EXPECT_TRUE(pageList().empty());
  Statly::beginLogPageView("settings");
  settle();
  EXPECT_EQ(Statly::getPageView(), "settings");
  advance(3);
  Statly::endLogPageView("settings");
  Statly::endLogPageView("never-began");
  settle();
  Value pages = pageList();
  ASSERT_EQ(pages.size(), 5u);
  EXPECT_EQ(pages[4]["page_name"], "settings");
  EXPECT_EQ(pages[4]["duration"], 3000.0);
  EXPECT_EQ(pages[4]["type"], 1);
  EXPECT_FALSE(Statly::getPageView());
}

TEST_F(Engine, AutomaticPagesFollowTheScreensButNotTheSystemsContainers) {
  StatlyApp::sharedInstance().setAutoPageEnabled(true);
  start();
  platform::Application::shared().becomeActive();
  settle();
  auto observer = platform::appearanceObserver();
  ASSERT_TRUE(observer) << "starting the sessions installs the page hook";
  auto appear = [&](const char* name, bool appeared) { (*observer)(name, appeared, false); };
  appear("UINavigationController", true);
  appear("Home", true);
  advance(2);
  appear("Home", false);
  appear("Editor", true);
  appear("UIAlertController", true);
  appear("UIAlertController", false);
  appear("_UIAlertShimPresentingViewController", true);
  advance(5);
  settle();
  EXPECT_EQ(Statly::getPageView(), "Editor");
  std::string session = sid();
  platform::Application::shared().resignActive();
  settle();

  Value rows = LKUaDB::sharedInstance().loadPageTable(session);
  ASSERT_EQ(rows.size(), 1u);
  auto pages = platform::parseJson(rows[0]["autopage"].get<std::string>());
  ASSERT_TRUE(pages && pages->size() == 2) << rows.dump();
  EXPECT_EQ((*pages)[0]["page_name"], "Home");
  EXPECT_EQ((*pages)[0]["duration"], 2000.0);
  // The screen still shown when the session ended is closed at the session's end.
  EXPECT_EQ((*pages)[1]["page_name"], "Editor");
  EXPECT_EQ((*pages)[1]["duration"], 5000.0);
}

TEST(AutomaticPageNames, SystemPrefixesAreDropped) {
  const std::pair<const char*, bool> cases[] = {{"VideoController", true},          {"UIViewController", false},
                                                {"UIViewControllerWrapper", false}, {"UIApplicationRotation", false},
                                                {"UIInputWindow", false},           {"UIAlertController", false},
                                                {"_UIModalItemsPresenting", false}, {"UITabBarController", false},
                                                {"UINavigationController", false},  {"LKPADViewController", false},
                                                {"UIImagePickerController", true},  {"uiview", true},
                                                {"MyUIViewController", true},       {"", true}};
  for (const auto& [name, kept] : cases) {
    auto result = LKAOCTools::blackPrefix(name);
    EXPECT_EQ(result.has_value(), kept) << name;
    if (result) {
      EXPECT_EQ(*result, name);
    }
  }
}

TEST_F(Engine, SigningInWithAnotherUserCutsTheSession) {
  start();
  std::string first = sid();
  advance(2);
  Statly::profileSignInWithPUID("alice", "mail");
  settle();
  EXPECT_EQ(LKConfigureCache::objectWithKey("LKProfilePUID"), "alice");
  std::string second = sid();
  EXPECT_NE(second, first) << "a new user begins a new session";
  Statly::profileSignInWithPUID("alice", "mail");
  settle();
  EXPECT_EQ(sid(), second) << "the same user again changes nothing";
  advance(2);
  Statly::profileSignInWithPUID("bob");
  settle();
  EXPECT_NE(sid(), second);
  EXPECT_EQ(LKConfigureCache::objectWithKey("LKProfileProvider"), "_adhoc");
  // Each cut packs the ended session for the server at once (parked here, before its first
  // answer), so the store keeps none of them.
  EXPECT_TRUE(sessions().empty());
  int64_t parked = LKUcDB::sharedInstance().rowCountInTable("__ct");
  EXPECT_GE(parked, 2);
  Statly::profileSignOff();
  settle();
  EXPECT_TRUE(LKConfigureCache::objectWithKey("LKProfilePUID").is_null());
  EXPECT_GT(LKUcDB::sharedInstance().rowCountInTable("__ct"), parked);
}

TEST_F(Engine, PresetPropertiesPersistAndLeaveForGood) {
  start();
  auto file = LKHelper::dplusPreFilePath();
  Statly::registerPreProperties(Value{{"plan", "pro"}, {"seats", 3}});
  settle();
  EXPECT_EQ(Statly::getPreProperties(), (Value{{"plan", "pro"}, {"seats", 3}}));
  EXPECT_TRUE(std::filesystem::exists(file));
  Statly::unregisterPreProperty("plan");
  Statly::unregisterPreProperty("seats");
  settle();
  EXPECT_TRUE(Statly::getPreProperties().empty());
  EXPECT_FALSE(std::filesystem::exists(file)) << "the last property removed must not come back";
  // Eleven together are refused whole.
  Value eleven = Value::object();
  for (int i = 0; i < 11; ++i) eleven["p" + std::to_string(i)] = i;
  Statly::registerPreProperties(eleven);
  settle();
  EXPECT_TRUE(log->logged("analytics_init_warn5"));
  EXPECT_TRUE(Statly::getPreProperties().empty());
}

TEST_F(Engine, RecordsWaitInMemoryWhileTheStoreCannotWrite) {
  start();
  // Another process holds the store: every write fails after the wait.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(LKFileUtility::uaDBFilePath().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int i = 0; i < 10; ++i) Statly::event("kept");
  settle();
  EXPECT_EQ(StatlyInternal::sharedInstance().recordsInMemory(), 10u);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  Statly::event("kept");
  settle();
  EXPECT_EQ(eventRows(), 11);

  // The store deleted under the engine: the next batch goes into a new one.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(LKFileUtility::uaDBFilePath().string() + suffix);
  }
  for (int i = 0; i < 10; ++i) Statly::event("after");
  settle();
  EXPECT_EQ(eventRows(), 10);
}
