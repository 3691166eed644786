/*
 * Tests the library's settings store and the pieces built beside it: persisted settings and
 * counters, a cache that lives only in memory, keychain items kept in a file outside the app's
 * container, and pasteboards backed by files. Keychain and pasteboard files are damaged on purpose
 * to show they read as empty and can be written again. Imprint observers and filter handlers are
 * checked as registries keyed by imprint key, and version history is checked across an update. The
 * last test registers network-status listeners that call back into the shared instance while it is
 * being created.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_utils.h"
#include "analytics/config/lk_filter_imprint.h"
#include "analytics/config/lk_imprint_observer_manager.h"
#include "analytics/device/lk_helper.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/log.h"
#include "platform/security/keychain.h"
#include "platform/security/pasteboard.h"
#include "tests/analytics/library_fixture.h"

using namespace larkspur;
using platform::Value;

namespace {
// Adds nothing to LibraryTest; the tests use its root() as the directory holding app containers,
// .keychains and .pasteboards, and its useApp() to open an app by its identifier again.
class SettingsStore : public library_testing::LibraryTest {};
}  // namespace

// A null value stores nothing, so "nothing" reads back null; the empty key is written and removed
// here only to show these calls are accepted.
TEST_F(SettingsStore, SettingsIgnoreNullAndEmptyKeys) {
  LKConfigureCache::setObject(Value(), "nothing");
  LKConfigureCache::setObject(Value("v"), "");
  LKConfigureCache::setObject(Value("kept"), "key");
  EXPECT_TRUE(LKConfigureCache::objectWithKey("nothing").is_null());
  EXPECT_EQ(LKConfigureCache::objectWithKey("key"), "kept");
  LKConfigureCache::removeObjectForKey("");
  LKConfigureCache::removeObjectForKey("key");
  EXPECT_TRUE(LKConfigureCache::objectWithKey("key").is_null());
}

TEST_F(SettingsStore, CountersCountFromTheirDocumentedStart) {
  // counterThenIncWithKey returns the stored value and saves one more, with an absent key counting
  // from 1: the first call returns 1 and leaves 2, the next calls return 2 and then 3.
  EXPECT_EQ(LKConfigureCache::counterThenIncWithKey("lkSerialNum"), 1);
  EXPECT_EQ(LKConfigureCache::objectWithKey("lkSerialNum"), 2);
  EXPECT_EQ(LKConfigureCache::counterThenIncWithKey("lkSerialNum"), 2);
  EXPECT_EQ(LKConfigureCache::counterThenIncWithKey("lkSerialNum"), 3);
  // incCounterForKey counts an absent key from 0, so two calls leave 2.
  LKConfigureCache::incCounterForKey("fresh");
  LKConfigureCache::incCounterForKey("fresh");
  EXPECT_EQ(LKConfigureCache::objectWithKey("fresh"), 2);
  // accumulateCount adds signed amounts: -5 then 12 leaves 7.
  LKConfigureCache::accumulateCount(-5, "sum");
  LKConfigureCache::accumulateCount(12, "sum");
  EXPECT_EQ(LKConfigureCache::objectWithKey("sum"), 7);
  // A reset leaves 0 stored rather than removing the key.
  LKConfigureCache::resetCounterWithKey("sum");
  EXPECT_EQ(LKConfigureCache::objectWithKey("sum"), 0);
  LKConfigureCache::setObject(Value("not a number"), "odd");
  EXPECT_EQ(LKConfigureCache::counterThenIncWithKey("odd"), 1);  // a wrong type counts as absent
}

TEST_F(SettingsStore, SerialNumbersNeverRepeatAcrossThreads) {
  // Each thread appends to its own vector, so only the counter is shared between threads.
  std::vector<int64_t> seen[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) seen[t].push_back(LKConfigureCache::counterThenIncWithKey("lkSerialNum"));
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int64_t> all;
  for (auto& list : seen) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  // 4 threads of 25 calls give 100 numbers; sorted they must be exactly 1 to 100, which rules out
  // both a repeat and a gap and relies on the fixture's fresh store starting the counter at 1.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<int64_t>(i + 1));
}

TEST_F(SettingsStore, MemoryCacheHoldsValuesForTheProcessOnly) {
  LKConfigureCache::memoryCacheObject(Value{{"a", 1}}, "k");
  LKConfigureCache::memoryCacheObject(Value(), "k");  // null ignored
  EXPECT_EQ(LKConfigureCache::memoryCacheObjectWithKey("k"), (Value{{"a", 1}}));
  // objectWithKey reads null because the memory cache is not written to the persisted settings.
  EXPECT_TRUE(LKConfigureCache::objectWithKey("k").is_null());
}

TEST_F(SettingsStore, KeychainItemsRoundTripAndOutliveTheContainer) {
  LKConfigureCache::setSaveObject(Value{{"id", "x"}}, "item");
  LKConfigureCache::setSaveObject(Value{{"id", "y"}}, "item");  // replaces
  // objectForKey reads the keychain item written by setSaveObject; an absent name reads null.
  EXPECT_EQ(LKConfigureCache::objectForKey("item"), (Value{{"id", "y"}}));
  EXPECT_TRUE(LKConfigureCache::objectForKey("absent").is_null());

  // The item name is the md5 text of "kLKId"; keyChainLoad must be given the same name to find the
  // value.
  std::string itemName = LKUtils::md5("kLKId");
  LKConfigureCache::keyChainSave("server-id-1", "kLKIdKey", itemName);
  LKConfigureCache::keyChainSave("", "kLKIdKey", "other");  // empty values store nothing
  EXPECT_TRUE(LKConfigureCache::objectForKey("other").is_null());

  // A reinstall: the container goes, the keychain stays.
  std::filesystem::remove_all(root() / "org.example.First");
  // Removing the app's container and opening the app again leaves the keychain file, which lives
  // under root()/.keychains, so the saved id loads back; an empty key loads nothing.
  useApp("org.example.First");
  EXPECT_EQ(LKConfigureCache::keyChainLoad("kLKIdKey", itemName), "server-id-1");
  EXPECT_FALSE(LKConfigureCache::keyChainLoad("", itemName));
  // getKeychainQuery puts the given name in the query's "account" field.
  EXPECT_EQ(LKConfigureCache::getKeychainQuery("n")["account"], "n");

  // The keychain file must be readable and writable by its owner alone, with every other
  // permission bit clear.
  auto file = root() / ".keychains" / "org.example.First.keychain";
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SettingsStore, DamagedKeychainFileIsSetAsideNotFatal) {
  LKConfigureCache::setSaveObject(Value("v"), "item");
  auto file = root() / ".keychains" / "org.example.First.keychain";
  // Truncating the file and writing text over it damages it; resetStandard drops the keychain
  // already loaded, so the next read goes back to the file.
  std::ofstream(file, std::ios::trunc) << "garbage";
  platform::LogCapture log;
  platform::Keychain::resetStandard();
  // The damaged file reads as no item and logs a line containing "damaged" instead of stopping the
  // process; the next save then writes a usable file.
  EXPECT_TRUE(LKConfigureCache::objectForKey("item").is_null());
  EXPECT_TRUE(log.contains("damaged"));
  LKConfigureCache::setSaveObject(Value("again"), "item");
  EXPECT_EQ(LKConfigureCache::objectForKey("item"), "again");
}

TEST_F(SettingsStore, PersistentPasteboardsAreSharedAndDamageReadsEmpty) {
  // A name with path parts is still accepted when creation is asked for; asking for an unknown
  // name without creating gives nothing.
  auto board = platform::Pasteboard::withName("shared/../name", true);
  ASSERT_TRUE(board);
  board->setData(Bytes{1, 2}, "type");
  EXPECT_FALSE(platform::Pasteboard::withName("never-made", false));
  // Once persistent, data goes to a file under root()/.pasteboards, one of whose names must
  // contain "shared"; each file is then overwritten so the board's next read comes from damaged
  // text and yields no data.
  board->setPersistent(true);
  board->setData(Bytes{3}, "type");
  // The file is all another application has to go by.
  bool inside = false;
  for (const auto& entry : std::filesystem::directory_iterator(root() / ".pasteboards")) {
    inside = inside || entry.path().filename().string().find("shared") != std::string::npos;
    std::ofstream(entry.path(), std::ios::trunc) << "damaged";
  }
  EXPECT_TRUE(inside);
  EXPECT_FALSE(board->dataForType("type"));
}

namespace {

// Records each notification as "key=new<-old", with "nil" for an absent value, so the tests
// compare plain strings.
class RecordingObserver : public LKImprintObserverProtocol {
 public:
  void imprintObserveValueForImprintKey(const std::string& key, const std::optional<std::string>& newValue,
                                        const std::optional<std::string>& oldValue) override {
    calls.push_back(key + "=" + newValue.value_or("nil") + "<-" + oldValue.value_or("nil"));
  }
  std::vector<std::string> calls;
};

}  // namespace

TEST(ImprintObservers, RegistrationIsPerKeyOnceAndInOrder) {
  LKImprintObserverManager manager;
  auto first = std::make_shared<RecordingObserver>();
  auto second = std::make_shared<RecordingObserver>();
  // An empty key or a null observer is refused and registers nothing.
  EXPECT_FALSE(manager.registerImprintKey("", first));
  EXPECT_FALSE(manager.registerImprintKey("k", nullptr));
  EXPECT_FALSE(manager.existImprintObserver());
  EXPECT_TRUE(manager.registerImprintKey("k", first));
  // Registering the same observer twice keeps one entry, so it is called once per change below.
  EXPECT_TRUE(manager.registerImprintKey("k", first));  // kept once
  EXPECT_TRUE(manager.registerImprintKey("k", second));
  manager.processImprintKey("k", "new", std::nullopt);
  // A key that no observer registered for reaches no one.
  manager.processImprintKey("other", "x", "y");
  EXPECT_EQ(first->calls, (std::vector<std::string>{"k=new<-nil"}));
  EXPECT_EQ(second->calls, (std::vector<std::string>{"k=new<-nil"}));
  EXPECT_TRUE(manager.unregisterImprintKey("k", first));
  EXPECT_TRUE(manager.unregisterImprintKey("k", first));  // not registered: still YES
  EXPECT_TRUE(manager.existImprintObserver());
  EXPECT_TRUE(manager.unregisterImprintKey("k", second));
  // existImprintObserver is false again once the last observer of "k" is removed.
  EXPECT_FALSE(manager.existImprintObserver());
}

TEST(FilterImprint, HandlersConsumeTheirKeys) {
  LKFilterImprint filters;
  std::string seen;
  // One handler per key; processFilterImprintKey returns true when a handler for the key ran, and
  // the handler gets a null error here, as seen carries no "!".
  filters.setFilterImprintKey("ekv_wl", [&](const std::string& key, const std::string& value, const Value& error) {
    seen = key + ":" + value + (error.is_null() ? "" : "!");
  });
  EXPECT_TRUE(filters.processFilterImprintKey("ekv_wl", "a,b"));
  EXPECT_EQ(seen, "ekv_wl:a,b");
  EXPECT_FALSE(filters.processFilterImprintKey("other", "x"));
  // Setting a null handler removes it, so the key is no longer consumed.
  filters.setFilterImprintKey("ekv_wl", nullptr);
  EXPECT_FALSE(filters.processFilterImprintKey("ekv_wl", "c"));
}

TEST_F(SettingsStore, VersionHistoryMarksAnUpdate) {
  // The first recorded version has no predecessor, reported as "0", and isCheckVersion is false
  // for the version just recorded.
  auto first = LKHelper::preVersions("1.0");
  EXPECT_EQ(first["$pr_ve"], "0");
  EXPECT_FALSE(LKHelper::isCheckVersion("1.0"));
  auto again = LKHelper::preVersions("1.0");
  EXPECT_EQ(again, first);  // no change keeps the stored values
  // Storing an update time under lkaupdateVersion for "1.1" makes preVersions("1.1") report "1.0"
  // as the previous version and return that time text as $ud_da.
  LKConfigureCache::setObject(Value{{"1.1", "1700000000.000000"}}, "lkaupdateVersion");
  auto updated = LKHelper::preVersions("1.1");
  EXPECT_EQ(updated["$pr_ve"], "1.0");
  EXPECT_EQ(updated["$ud_da"], "1700000000.000000");
}

TEST_F(SettingsStore, ListenersOfTheFirstNetworkStatusMayReachTheSharedInstance) {
  // The uploader and the secondary channel reach for the shared instance when the first status
  // is announced; making the instance must not be waiting on them then.
  int heard = 0;
  // The listener and the flush handler both call sharedInstance while it is still being created;
  // the test passes only if those calls return.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kLKReachabilityChangedNotificationFromLKCommon, nullptr, [&](const platform::Notification&) {
        LKConfigureCache::sharedInstance().slnetworkerQueue();
        ++heard;
      });
  LKConfigureCache::setStatelessFlushHandler([] { LKConfigureCache::sharedInstance().slnetworkerQueue(); });
  // At creation the cached status equals what LKUtils reports; running the main loop then delivers
  // the first announcement, heard exactly once.
  auto& cache = LKConfigureCache::sharedInstance();
  EXPECT_EQ(cache.eNetStatus(), LKUtils::accessStatus());
  platform::RunLoop::main().runFor(0.1);
  EXPECT_EQ(heard, 1);
  // The observer and handler are removed so later tests do not run them.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  LKConfigureCache::setStatelessFlushHandler(nullptr);
}
