// The remote-configuration client against a real larkspur-collector over HTTPS: defaults, fetch,
// activation, reading remote over default, the server's "ucc" setting, the delegate, and the
// exposure reports of experiment values. Server faults come from a test HTTPS server that
// answers what a broken server would.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/config/lk_imprint_observer_manager.h"
#include "analytics/remoteconfig/lk_remote_config.h"
#include "analytics/remoteconfig/lk_remote_config_ab_report.h"
#include "analytics/remoteconfig/lk_remote_config_store.h"
#include "analytics/remoteconfig/lk_remote_config_utility.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/property_list_file.h"
#include "tests/analytics/fake_log_manager.h"
#include "tests/analytics/library_fixture.h"
#include "tests/support/collector_process.h"
#include "tests/support/database_rows.h"
#include "tests/support/https_test_server.h"

using namespace larkspur;
using platform::Value;
using testing_support::CollectorProcess;
using testing_support::queryDatabase;
using testing_support::Rows;

namespace {

// Every notification, in order, as "fetched 1 {"trackId":7}" (null user info as "null").
class Recorder : public LKRemoteConfigDelegate {
 public:
  // Each delegate callback is routed through add() under one label, so take() returns the
  // notifications in arrival order.
  void remoteConfigFetched(int64_t status, const std::optional<std::string>& error, const Value& info) override {
    add("fetched", status, error, info);
  }
  void remoteConfigReady(int64_t status, const std::optional<std::string>& error, const Value& info) override {
    add("ready", status, error, info);
  }
  void remoteConfigActivated(int64_t status, const std::optional<std::string>& error, const Value& info) override {
    add("activated", status, error, info);
  }
  // Swaps the list for an empty one under the lock, so each notification is returned by exactly
  // one take().
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  void add(const char* what, int64_t status, const std::optional<std::string>& error, const Value& info) {
    // Every delegate notification is expected on the main thread.
    EXPECT_TRUE(platform::DispatchQueue::isMainThread()) << what;
    std::lock_guard lock(mutex_);
    // The format is "<what> <status> <info as JSON>", with " error" appended when an error is
    // given.
    lines_.push_back(std::string(what) + " " + std::to_string(status) + " " + info.dump() + (error ? " error" : ""));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class RemoteConfigClient : public library_testing::LibraryTest {
 protected:
  void SetUp() override {
    // LibraryTest::SetUp runs first, so the reset, the appkey and the collector settings apply to
    // the fresh sandbox and bundle.
    LibraryTest::SetUp();
    LKRemoteConfig::resetForTesting();
    LKConfigureCache::sharedInstance().setAppkey("rc-key");
    useCollector(collector.url(), collector.caFile().string());
    LKRemoteConfig::remoteConfig().setRemoteConfigDelegate(recorder);
  }
  void TearDown() override {
    LKRemoteConfig::resetForTesting();
    // Some tests install a manual clock, and uninstalling it here keeps it from reaching later
    // tests.
    platform::ManualClock::uninstall();
    LibraryTest::TearDown();
  }

  void useCollector(const std::string& url, const std::string& ca) {
    host.reset();
    caFile.reset();
    host = std::make_unique<testing_support::ScopedEnv>("LARKSPUR_COLLECTOR", url);
    caFile = std::make_unique<testing_support::ScopedEnv>("LARKSPUR_CA_FILE", ca);
  }
  // What the collector answers to the next fetch.
  void serve(const Value& document) {
    // Writing atomically means the collector never reads a half-written document.
    ASSERT_TRUE(platform::writeFileAtomically(collector.dataFolder() / "remote-config.json", document.dump()));
  }
  // Runs the main queue (without moving the clock) until `done`, for at most 20 seconds.
  static bool runUntil(const std::function<bool()>& done) {
    // The deadline uses the steady clock, not the manual clock, so tests that freeze time still
    // time out in real time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // Completions and delegate calls are posted to the main queue, so nothing arrives unless the
      // main run loop is pumped here.
      platform::RunLoop::main().runUntilIdle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Fetches (and activates) through the host's interface; the completion's status and error.
  std::pair<int64_t, std::optional<std::string>> fetch(bool activate = false) {
    // The flag and the outcome are shared pointers, so a completion that arrives after a timed-out
    // wait still writes to live memory.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto outcome = std::make_shared<std::pair<int64_t, std::optional<std::string>>>();
    auto completion = [done, outcome](int64_t status, const std::optional<std::string>& error) {
      *outcome = {status, error};
      *done = true;
    };
    activate ? LKRemoteConfig::fetchAndActivateWithCompletionHandler(completion)
             : LKRemoteConfig::fetchWithCompletionHandler(completion);
    EXPECT_TRUE(runUntil([done] { return done->load(); }));
    return *outcome;
  }
  void activate() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    LKRemoteConfig::activateWithCompletionHandler([done](const std::optional<std::string>& error) {
      EXPECT_FALSE(error);
      EXPECT_TRUE(platform::DispatchQueue::isMainThread());
      *done = true;
    });
    ASSERT_TRUE(runUntil([done] { return done->load(); }));
  }
  Rows configRows() {
    return queryDatabase(LKRemoteConfigUtility::sqliteDBFilePath(),
                         "SELECT identifier, activeType FROM remoteConfigTable ORDER BY activeType");
  }
  Rows exposures() {
    // Waits until pending exposure reports have finished before reading the collector's database,
    // so the rows are complete.
    EXPECT_TRUE(LKRemoteConfigABReport::waitUntilReported(20));
    return queryDatabase(collector.databaseFile(),
                         "SELECT key, value_json, exp_id, group_id, client_ts, appkey FROM ab_exposures ORDER BY id");
  }
  static Value get(const std::string& key) { return LKRemoteConfig::configValueForKey(key); }

  CollectorProcess collector;
  std::unique_ptr<testing_support::ScopedEnv> host, caFile;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// "color" appears twice and the first entry, "blue", wins. "ts" becomes both the trackId and the
// stored identifier "1700000000.0".
const Value kDocument = {
    {"ts", 1700000000},
    {"cc", {{{"k", "color"}, {"v", "blue"}}, {{"k", "color"}, {"v", "green"}}, {{"k", "limit"}, {"v", 12}}}}};

}  // namespace

TEST_F(RemoteConfigClient, FetchedValuesWaitUntilActivatedAndThenWinOverDefaults) {
  LKRemoteConfig::setupRemoteConfig(true);
  // Switching on with an empty store still notifies activated and ready, both with status 0 and
  // null info.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"activated 0 null", "ready 0 null"}));
  LKRemoteConfig::setDefaults({{"color", "red"}, {"size", 2}});
  serve(kDocument);

  // A successful fetch completes with status 1 and no error. It stores the configuration as
  // activeType 1, which is ready but not active, so reads still give the default.
  EXPECT_EQ(fetch(), (std::pair<int64_t, std::optional<std::string>>{1, std::nullopt}));
  EXPECT_EQ(get("color"), "red");  // ready, not active yet
  EXPECT_EQ(configRows(), (Rows{{"1700000000.0", "1"}}));
  // A condition that is already true pumps the main loop once, delivering the notifications posted
  // after the completion.
  EXPECT_TRUE(runUntil([&] { return true; }));
  EXPECT_EQ(recorder->take(),
            (std::vector<std::string>{R"(fetched 1 {"trackId":1700000000})", R"(ready 1 {"trackId":1700000000})"}));

  // Activation moves the stored row to activeType 2 and makes remote values win over defaults.
  activate();
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{R"(activated 2 {"trackId":1700000000})"}));
  EXPECT_EQ(configRows(), (Rows{{"1700000000.0", "2"}}));
  EXPECT_EQ(get("color"), "blue");  // the first entry of a key wins
  EXPECT_EQ(get("limit"), 12);
  EXPECT_EQ(get("size"), 2);  // only a default
  EXPECT_EQ(get("missing"), Value());
  EXPECT_EQ(get(""), Value());
  auto& instance = LKRemoteConfig::remoteConfig();
  // With the second argument 1 the default "red" is returned, and with 7 nothing is.
  EXPECT_EQ(instance.configValueForKey("color", 1), "red");
  EXPECT_EQ(instance.configValueForKey("color", 7), Value());
  // All three entries are kept in memory, including the duplicate "color".
  EXPECT_EQ(instance.remoteConfigArr().size(), 3u);

  // Off forgets what is in memory; on again loads the store, as the next launch would.
  LKRemoteConfig::setupRemoteConfig(false);
  // Switching off clears memory, so nothing is read. Switching on reloads the active row from the
  // store.
  EXPECT_EQ(get("color"), Value());
  LKRemoteConfig::setupRemoteConfig(true);
  EXPECT_EQ(get("color"), "blue");
  EXPECT_EQ(get("size"), 2);
  // The reload notifies activated from the stored row and ready 0, since no ready configuration
  // was waiting.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{R"(activated 2 {"trackId":1700000000})", "ready 0 null"}));
}

TEST_F(RemoteConfigClient, FetchAndActivateReplacesTheActiveConfigurationAtOnce) {
  LKRemoteConfig::setupRemoteConfig(true);
  serve(kDocument);
  fetch(true);
  EXPECT_EQ(get("color"), "blue");
  Value second = {{"ts", 1700000100}, {"cc", {{{"k", "color"}, {"v", "black"}}}}};
  serve(second);
  fetch(false);  // waits as ready
  serve({{"ts", 1700000200}, {"cc", {{{"k", "color"}, {"v", "white"}}}}});
  // The earlier configuration left at ready is replaced by this fetch-and-activate, not activated
  // later.
  fetch(true);
  EXPECT_EQ(get("color"), "white");
  EXPECT_EQ(get("limit"), Value());  // the whole configuration is replaced
  // One row: the waiting older configuration cannot come back by a later activation.
  EXPECT_EQ(configRows(), (Rows{{"1700000200.0", "2"}}));
  EXPECT_TRUE(runUntil([] { return true; }));
  auto notes = recorder->take();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back(), R"(activated 2 {"trackId":1700000200})");
}

TEST_F(RemoteConfigClient, ActivateAfterFetchActivatesWhatBecomesReady) {
  LKRemoteConfigSettings settings;
  // With activate-after-fetch set, a plain fetch is followed by an activation, so no explicit
  // activate() is needed.
  settings.setActivateAfterFetch(true);
  LKRemoteConfig::remoteConfig().setConfigSettings(settings);
  LKRemoteConfig::setupRemoteConfig(true);
  serve(kDocument);
  fetch();
  // The activation follows the fetch's completion.
  EXPECT_TRUE(runUntil([&] { return get("color") == "blue"; }));
  EXPECT_EQ(configRows(), (Rows{{"1700000000.0", "2"}}));
}

TEST_F(RemoteConfigClient, SwitchingOnAfterStartUpLoadsWhatWasStored) {
  // The library made the instance at start-up with the feature off.
  LKRemoteConfig::remoteConfigWithDelegate({}, LKRemoteConfigSettings());
  LKRemoteConfigStore::shareInstance().saveRemoteConfig(kDocument, 1700000000, kLKRemoteConfigActive);
  library_testing::FakeLogManager log(true, true);
  EXPECT_EQ(get("color"), Value());
  EXPECT_TRUE(log.logged("LKRemoteConfig error:you must be setup RemoteConfig to YES"));
  EXPECT_FALSE(LKRemoteConfig::remoteConfig().isActivateRemoteConfig());

  LKRemoteConfig::setupRemoteConfig(true);
  EXPECT_TRUE(LKRemoteConfig::remoteConfig().isActivateRemoteConfig());
  EXPECT_EQ(get("color"), "blue");
  // Asking for the instance again returns the same object rather than a new one.
  EXPECT_EQ(&LKRemoteConfig::remoteConfigWithDelegate({}, std::nullopt), &LKRemoteConfig::remoteConfig());
}

TEST_F(RemoteConfigClient, DefaultsFollowTheKeyRuleAndTheLimit) {
  library_testing::FakeLogManager log(true, true);
  LKRemoteConfig::setupRemoteConfig(true);
  // The accepted keys begin with a letter or underscore and continue with letters, digits or
  // underscores, up to 256 characters. A leading digit, a hyphen, 257 characters, the empty key
  // and a non-ASCII letter are all left out.
  std::string longest(256, 'k'), tooLong(257, 'k');
  LKRemoteConfig::setDefaults(
      {{"_a1", 1}, {"Ab_9", 2}, {longest, 3}, {"1abc", 4}, {"a-b", 5}, {tooLong, 6}, {"", 7}, {"ä", 8}});
  EXPECT_EQ(LKRemoteConfig::remoteConfig().defaultsConfigDic(), (Value{{"_a1", 1}, {"Ab_9", 2}, {longest, 3}}));
  EXPECT_TRUE(log.logged("LKRemoteConfig: the default key \"1abc\" is left out"));

  // Exactly 400 defaults are taken. 401 are refused as a whole, leaving the 400 from before both
  // in memory and in the store.
  Value exactly400 = Value::object(), over400 = Value::object();
  for (int i = 0; i < 400; ++i) exactly400["k" + std::to_string(i)] = i;
  over400 = exactly400;
  over400["k400"] = 400;
  LKRemoteConfig::setDefaults(exactly400);
  EXPECT_EQ(get("k399"), 399);
  LKRemoteConfig::setDefaults(over400);
  EXPECT_TRUE(log.logged("LKRemoteConfig: 401 defaults are more than 400; none of them is taken"));
  EXPECT_EQ(LKRemoteConfig::remoteConfig().defaultsConfigDic(), exactly400);
  EXPECT_EQ(LKRemoteConfigStore::shareInstance().getDefaultsConfig(), exactly400);
}

TEST_F(RemoteConfigClient, DefaultsFromAPropertyListOfTheBundle) {
  LKRemoteConfig::setupRemoteConfig(true);
  auto bundle = root() / "bundle-org.example.First";
  ASSERT_TRUE(platform::writePropertyListFile(bundle / "defaults.plist", Value{{"color", "red"}, {"size", 2}}, 0644));
  // The name works with or without ".plist". A newly read file replaces all defaults, which is why
  // "size" disappears, and a missing file leaves the current defaults untouched.
  LKRemoteConfig::setDefaultsFromPlistFileName("defaults");
  EXPECT_EQ(get("color"), "red");
  ASSERT_TRUE(platform::writePropertyListFile(bundle / "defaults.plist", Value{{"color", "green"}}, 0644));
  LKRemoteConfig::setDefaultsFromPlistFileName("defaults.plist");
  EXPECT_EQ(get("color"), "green");
  EXPECT_EQ(get("size"), Value());
  library_testing::FakeLogManager log(true, true);
  LKRemoteConfig::setDefaultsFromPlistFileName("missing");
  EXPECT_TRUE(log.logged("LKRemoteConfig: the defaults file missing is not in the application's bundle"));
  EXPECT_EQ(get("color"), "green");
}

TEST_F(RemoteConfigClient, TheServersUccSettingSetsTheIntervalAndForcesAFetch) {
  LKRemoteConfig::setupRemoteConfig(true);
  serve(kDocument);
  auto& observers = LKImprintObserverManager::sharedInstance();
  auto interval = [] { return LKRemoteConfig::remoteConfig().configSettings().minimumFetchInterval(); };
  struct Case {
    const char* value;
    double interval;
  };
  // None of these asks for a fetch; a whole number above 0 in the third field is the interval.
  for (const Case& c : {Case{"a@b@0@0", 30}, Case{"a@b@120", 30}, Case{"a@b@x@1@", 30}, Case{"a@b@120@0", 120}}) {
    observers.processImprintKey("ucc", c.value, std::nullopt);
    // Used as a synchronization point: the test waits until any reporting work a forced fetch
    // would begin has settled before the interval is checked.
    EXPECT_TRUE(LKRemoteConfigABReport::waitUntilReported(10));  // a forced fetch would start there
    EXPECT_EQ(interval(), c.interval) << c.value;
  }
  // A fourth field of "1" forces a fetch. Its configuration is stored as ready (activeType 1), not
  // activated.
  observers.processImprintKey("ucc", std::string("a@b@300@1"), std::nullopt);
  EXPECT_EQ(interval(), 300);
  ASSERT_TRUE(runUntil([&] { return !configRows().empty(); }));
  EXPECT_EQ(configRows(), (Rows{{"1700000000.0", "1"}}));
  std::string log = collector.log();
  size_t fetches = 0;
  // Counts the fetch requests in the collector's log. The forced fetch must have happened exactly
  // once.
  for (size_t at = log.find("POST /v1/fetch"); at != std::string::npos; at = log.find("POST /v1/fetch", at + 1)) {
    ++fetches;
  }
  EXPECT_EQ(fetches, 1u) << log;
}

TEST_F(RemoteConfigClient, ReadingAnExperimentValueReportsItsExposureOncePerInterval) {
  // The clock is frozen at 1800000000 seconds. Exposure times are recorded in milliseconds, so
  // they read 1800000000000.
  platform::ManualClock::install(1'800'000'000.0);
  LKRemoteConfig::setupRemoteConfig(true);
  // Only the entry with numeric "e" and "g" is an experiment value. The report id combines the
  // integer part of "ts", here 1234, with the key.
  serve({{"ts", 1234.9}, {"cc", {{{"k", "color"}, {"v", "blue"}, {"e", 12}, {"g", 3}}, {{"k", "plain"}, {"v", 1}}}}});
  fetch(true);

  EXPECT_EQ(get("color"), "blue");
  EXPECT_EQ(get("color"), "blue");
  get("plain");
  get("missing");
  // Two reads of "color" give one exposure. "plain" and "missing" give none.
  EXPECT_EQ(exposures(), (Rows{{"color", R"("blue")", "12", "3", "1800000000000", "rc-key"}}));
  EXPECT_EQ(
      queryDatabase(LKRemoteConfigUtility::sqliteDBFilePath(), "SELECT reportId, lastSuccessTime FROM abConfigTable"),
      (Rows{{"1234_color", "1800000000000.0"}}));

  // 59 seconds after the report another read sends nothing. At 60 seconds it reports again, with a
  // client time 60000 ms later.
  platform::ManualClock::advance(59);
  get("color");
  EXPECT_EQ(exposures().size(), 1u);
  platform::ManualClock::advance(1);
  get("color");
  auto rows = exposures();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][4], "1800000060000");
}

TEST_F(RemoteConfigClient, AFailedReportIsKeptOncePerReportIdAndTriedAgainAfterTheInterval) {
  platform::ManualClock::install(1'800'000'000.0);
  LKRemoteConfig::setupRemoteConfig(true);
  serve({{"ts", 7}, {"cc", {{{"k", "color"}, {"v", "blue"}, {"e", 1}, {"g", 2}}}}});
  fetch(true);
  LKRemoteConfigSettings settings;
  // The one-second timeout makes the request to the stalled server fail quickly.
  settings.setFetchTimeout(1);
  LKRemoteConfig::remoteConfig().setConfigSettings(settings);
  library_testing::FakeLogManager log(true, true);

  // A server that takes the report and never answers: reads meanwhile send nothing more.
  auto certificates = testing_support::TestCertificates::make(root(), "faulty");
  // The stalled server receives one report. Reads made while that report is still pending send
  // nothing more.
  testing_support::HttpsTestServer stalled(certificates, [](const auto&) {
    testing_support::CannedAnswer answer;
    answer.stall = true;
    return answer;
  });
  useCollector("https://" + stalled.host(), certificates.ca.string());
  get("color");
  ASSERT_TRUE(runUntil([&] { return stalled.received().size() == 1; }));
  get("color");
  get("color");
  ASSERT_TRUE(LKRemoteConfigABReport::waitUntilReported(20));
  EXPECT_EQ(stalled.received().size(), 1u);
  EXPECT_TRUE(log.logged("LKRemoteConfigABReport: the report 7_color failed"));

  // A server that answers 500: the report fails too, and is tried once an interval has passed
  // since the failed attempt, however often the value is read.
  testing_support::HttpsTestServer refusing(certificates, [](const auto&) {
    testing_support::CannedAnswer answer;
    answer.status = 500;
    return answer;
  });
  useCollector("https://" + refusing.host(), certificates.ca.string());
  get("color");
  platform::ManualClock::advance(59);
  get("color");
  ASSERT_TRUE(LKRemoteConfigABReport::waitUntilReported(20));
  EXPECT_EQ(refusing.received().size(), 0u);
  platform::ManualClock::advance(1);
  get("color");
  get("color");
  ASSERT_TRUE(LKRemoteConfigABReport::waitUntilReported(20));
  EXPECT_EQ(refusing.received().size(), 1u);

  // One report waits for the next start: the latest.
  auto kept = LKRemoteConfigStore::shareInstance().getFailedABRemoteConfig();
  ASSERT_EQ(kept.size(), 1u);
  Value report = Value::parse(kept[0].reportJson);
  EXPECT_EQ(report, (Value{{"clientTs", 1800000060000},
                           {"key", "color"},
                           {"value", "blue"},
                           {"expId", 1},
                           {"groupId", 2},
                           {"appkey", "rc-key"}}));
}

// What a broken or hostile server may answer to a fetch: each leaves the active configuration
// as it was, says why in the log, and tells the caller status 2.
TEST_F(RemoteConfigClient, ServerFaultsLeaveTheActiveConfigurationUnchanged) {
  LKRemoteConfig::setupRemoteConfig(true);
  serve(kDocument);
  fetch(true);
  recorder->take();

  // `deep` nests 40 levels against a limit of 32, and `huge` carries a 10 MB value against a limit
  // of 1048576 bytes.
  std::string deep = std::string(40, '[') + std::string(40, ']');
  std::string huge = R"({"cc":[{"k":"color","v":")" + std::string(10 * 1024 * 1024, 'x') + R"("}],"ts":9})";
  struct Fault {
    const char* name;
    testing_support::CannedAnswer answer;
    const char* logged;
  };
  const Fault faults[] = {
      {"error page",
       {500, "text/html", R"({"cc":[{"k":"color","v":"error"}],"ts":9})"},
       "the server answered HTTP 500"},
      {"redirect", {302, "text/plain", ""}, "the server answered HTTP 302"},
      {"not JSON", {200, "application/json", "<html>maintenance</html>"}, "the answer is not a JSON object"},
      {"empty", {200, "application/json", ""}, "the answer is empty"},
      {"a list", {200, "application/json", R"([{"k":"color","v":"list"}])"}, "the answer is not a JSON object"},
      {"no cc", {200, "application/json", R"({"ts":9})"}, "the answer has no \"cc\" list"},
      {"cc of wrong type",
       {200, "application/json", R"({"cc":{"k":"color"},"ts":9})"},
       "the answer has no \"cc\" list"},
      {"ts of wrong type", {200, "application/json", R"({"cc":[],"ts":"9"})"}, "the answer's \"ts\" is not a number"},
      {"too deep", {200, "application/json", R"({"cc":[{"k":"color","v":)" + deep + "}]}"}, "nested deeper than 32"},
      {"10 MB", {200, "application/json", huge}, "longer than 1048576 bytes"},
      {"stalls", {200, "application/json", "", true}, "the fetch failed"},
  };
  auto certificates = testing_support::TestCertificates::make(root(), "faulty");
  // Each fault gets its own server. Both fetch and fetch-and-activate must end with status 2 and
  // an error naming that server's host.
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    testing_support::HttpsTestServer server(certificates, [&](const auto&) { return fault.answer; });
    useCollector("https://" + server.host(), certificates.ca.string());
    LKRemoteConfigSettings settings;
    settings.setFetchTimeout(1);
    LKRemoteConfig::remoteConfig().setConfigSettings(settings);
    library_testing::FakeLogManager log(true, true);
    for (bool activate : {false, true}) {
      auto [status, error] = fetch(activate);
      EXPECT_EQ(status, 2);
      ASSERT_TRUE(error);
      EXPECT_NE(error->find(server.host()), std::string::npos) << *error;
    }
    bool explained = false;
    // Looks through the captured log lines for the reason expected for this fault.
    for (const auto& line : log.snapshot()) explained = explained || line.find(fault.logged) != std::string::npos;
    EXPECT_TRUE(explained) << fault.logged;
    EXPECT_EQ(get("color"), "blue");
    // The active configuration from the first fetch stays, both in reads and in the single stored
    // row.
    EXPECT_EQ(configRows(), (Rows{{"1700000000.0", "2"}}));
    // Pumps the main loop once, so any notification posted after the completion would be seen.
    EXPECT_TRUE(runUntil([] { return true; }));
    EXPECT_TRUE(recorder->take().empty());  // no fetched, ready or activated notification
  }
}

// Entries of a document with members of unexpected types: only a text key with a value counts,
// and only numbers make an entry an experiment's.
TEST(RemoteConfigModel, EntriesOfUnexpectedTypes) {
  struct Case {
    Value entry;
    int64_t type;
  };
  // Type 0 means the entry is not taken, 1 a plain value and 2 an experiment value. A non-text
  // key, a missing value or a null value gives 0. A string "e" or a missing "g" leaves the entry
  // plain.
  const Case cases[] = {
      {{{"k", 5}, {"v", 1}}, 0},
      {{{"k", "a"}}, 0},
      {{{"k", "a"}, {"v", nullptr}}, 0},
      {{{"k", "a"}, {"v", {1, 2}}}, 1},
      {{{"k", "a"}, {"v", 1}, {"e", 1}}, 1},
      {{{"k", "a"}, {"v", 1}, {"e", "1"}, {"g", 2}}, 1},
      {{{"k", "a"}, {"v", false}, {"e", 1.5}, {"g", 2}}, 2},
  };
  for (const auto& c : cases) {
    auto model = LKRemoteConfigModel::initWithDic(c.entry);
    EXPECT_EQ(model.type, c.type) << c.entry.dump();
    if (c.type == 2) {
      // The experiment entry keeps its fractional "e" and its false value when turned back into a
      // dictionary.
      EXPECT_EQ(model.toDic(), (Value{{"e", 1.5}, {"g", 2}, {"k", "a"}, {"v", false}}));
    }
  }
  Value document{{"cc", Value::array()}};
  for (const auto& c : cases) document["cc"].push_back(c.entry);
  document["cc"].push_back("not an entry");
  // Of the eight items, only the four entries of type 1 or 2 become models. Type 0 entries and the
  // bare string are dropped.
  EXPECT_EQ(LKRemoteConfigModel::modelsOfDocument(document).size(), 4u);
}
