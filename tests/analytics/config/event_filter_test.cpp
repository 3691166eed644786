// The server's event lists: the matchers read the texts the collector writes, the manager drops
// exactly the listed ids, a damaged list never drops everything, lists survive a restart only
// when file and versions agree, and a version sent unset clears its list.

#include <gtest/gtest.h>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/config/lk_com_black_and_white_filter.h"
#include "analytics/config/lk_com_filter_manager.h"
#include "analytics/config/lk_filter_imprint.h"
#include "platform/foundation/atomic_file.h"
#include "tests/analytics/library_fixture.h"
#include "tools/collector/event_filter_lists.h"

using larkspur::LKComBlackAndWhiteFilter;
using larkspur::LKComFilterManager;
using larkspur::LKConfigureCache;
using larkspur::LKFilterImprint;

namespace {

// The filter types passed to removeFilterListValueWithFilterType: 1 for the white list, 2 for the
// black list.
constexpr int64_t kWhite = 1, kBlack = 2;

class EventFilter : public library_testing::LibraryTest {
 protected:
  // manager() returns the shared instance, so both lists are cleared after the base setup to keep
  // one test's lists out of the next.
  void SetUp() override {
    LibraryTest::SetUp();
    manager().removeFilterListValueWithFilterType(kWhite);
    manager().removeFilterListValueWithFilterType(kBlack);
  }
  static LKComFilterManager& manager() { return LKComFilterManager::sharedInstance(); }
  // What the server's answer does with a list key.
  static void receive(const std::string& key, const std::string& text) {
    // Stops the test at once when the key is not consumed by a registered handler.
    ASSERT_TRUE(LKFilterImprint::sharedInstance().processFilterImprintKey(key, text));
  }
  static std::string setting(const std::string& key) {
    return platform::stringOf(LKConfigureCache::objectWithKey(key)).value_or("<none>");
  }
};

}  // namespace

TEST(BlackAndWhiteFilter, ReadsTheListTextsTheCollectorWrites) {
  struct Case {
    const char* what;
    std::shared_ptr<LKComBlackAndWhiteFilter> filter;
    std::vector<std::string> listed, notListed;
  };
  // Matching is exact and case-sensitive, the empty id is not listed, and empty, non-Base64 or
  // too-short texts give a filter listing nothing.
  const Case cases[] = {
      {"white list",
       LKComBlackAndWhiteFilter::createWhiteFilterWithSerialize(collector::whiteListText({"purchase", "buy"})),
       {"purchase", "buy"},
       {"login", "Purchase", ""}},
      {"black list",
       LKComBlackAndWhiteFilter::createBlackFilterWithSerialize(collector::blackListText({"a", "b"})),
       {"a", "b"},
       {"ab", "", "A"}},
      {"empty black list", LKComBlackAndWhiteFilter::createBlackFilterWithSerialize(""), {}, {"a", ""}},
      {"not Base64", LKComBlackAndWhiteFilter::createWhiteFilterWithSerialize("!!!***"), {}, {"purchase"}},
      {"shorter than one member", LKComBlackAndWhiteFilter::createWhiteFilterWithSerialize("AAE="), {}, {"purchase"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& id : c.listed) EXPECT_TRUE(c.filter->isFilterValue(id)) << id;
    for (const auto& id : c.notListed) EXPECT_FALSE(c.filter->isFilterValue(id)) << id;
  }
}

TEST(BlackAndWhiteFilter, WritesItsMembersBackInTheListFormat) {
  std::string white = collector::whiteListText({"purchase", "buy"});
  // A list read from the collector's text writes the same text back.
  EXPECT_EQ(LKComBlackAndWhiteFilter::createWhiteFilterWithSerialize(white)->toString(), white);
  // A trailing partial group is not a member and is not written back.
  EXPECT_EQ(
      LKComBlackAndWhiteFilter::createWhiteFilterWithSerialize(collector::whiteListText({"buy"}) + "AAE=")->toString(),
      collector::whiteListText({"buy"}));
  // A plain-name filter built from no text and filled by addFilterValue writes the collector's
  // black list text.
  LKComBlackAndWhiteFilter black("", LKComBlackAndWhiteFilter::kPlainNames);
  black.addFilterValue("a");
  black.addFilterValue("b");
  EXPECT_EQ(black.toString(), collector::blackListText({"a", "b"}));
  // A filter with no member writes nothing at all rather than an empty text.
  EXPECT_EQ(LKComBlackAndWhiteFilter::createWhiteFilterWithSerialize("")->toString(), std::nullopt);
}

TEST_F(EventFilter, DropsExactlyTheIdsTheListsSay) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> white, black;
    std::vector<std::string> filtered, passed;
  };
  const Case cases[] = {
      {"no lists", std::nullopt, std::nullopt, {""}, {"purchase", "login"}},
      {"white list", std::vector<std::string>{"purchase"}, std::nullopt, {"login", ""}, {"purchase"}},
      {"black list", std::nullopt, std::vector<std::string>{"a", "b"}, {"a", "b"}, {"ab", "purchase"}},
      {"both: the black list wins",
       std::vector<std::string>{"a", "c"},
       std::vector<std::string>{"a"},
       {"a", "d"},
       {"c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both lists are cleared for each case so it sees only its own lists.
    manager().removeFilterListValueWithFilterType(kWhite);
    manager().removeFilterListValueWithFilterType(kBlack);
    if (c.white) receive("ekv_wl", collector::whiteListText(*c.white));
    if (c.black) receive("ekv_bl", collector::blackListText(*c.black));
    // With no lists only the empty id is dropped; a white list drops every id not on it, a black
    // list only its own ids, and with both an id on the black list is dropped even when the white
    // list has it.
    for (const auto& id : c.filtered) EXPECT_TRUE(LKComFilterManager::isFiterEventID(id)) << id;
    for (const auto& id : c.passed) EXPECT_FALSE(LKComFilterManager::isFiterEventID(id)) << id;
    // No page list is ever sent: pages pass.
    EXPECT_FALSE(LKComFilterManager::isFiterPageName("a"));
  }
}

TEST_F(EventFilter, AWhiteListWithNoMemberIsNoList) {
  // Each text gives a white list with no member; it must act as no list, so "purchase" passes
  // instead of every id being dropped.
  for (const char* text : {"", "%%%%", "AAE="}) {
    SCOPED_TRACE(text);
    receive("ekv_wl", text);
    EXPECT_FALSE(LKComFilterManager::isFiterEventID("purchase"));
  }
}

TEST_F(EventFilter, AReceivedListReachesItsFileAndItsVersion) {
  std::string text = collector::whiteListText({"purchase"});
  receive("ekv_wl", text);
  // The received text is kept verbatim in a file named after the key, with its version stored
  // under ekv_wl_ver; others must not be able to read the file.
  auto file = LKComFilterManager::filterConfigLarkspurDirectory() / "ekv_wl";
  EXPECT_EQ(platform::readWholeFile(file), text);
  EXPECT_EQ(setting("ekv_wl_ver"), collector::listVersion(text));
  EXPECT_EQ((std::filesystem::status(file).permissions() & std::filesystem::perms::others_read),
            std::filesystem::perms::none);

  // The version sent unset clears the list, its file and its version.
  manager().imprintObserveValueForImprintKey("ekv_wl_ver", std::nullopt, collector::listVersion(text));
  // An unset new version removes the file, the stored version and the list, so "login" passes
  // again.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(setting("ekv_wl_ver"), "<none>");
  EXPECT_FALSE(LKComFilterManager::isFiterEventID("login"));

  // A clear and then a new list, in that order, leave the new list.
  manager().imprintObserveValueForImprintKey("ekv_wl_ver", std::nullopt, std::nullopt);
  // The clear with no old version comes first; receiving afterwards must rebuild both the list and
  // its file.
  receive("ekv_wl", text);
  EXPECT_TRUE(LKComFilterManager::isFiterEventID("login"));
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(EventFilter, AStoredListLoadsAtStartUpOnlyWhenFileAndVersionsAgree) {
  std::string text = collector::blackListText({"a"});
  std::string version = collector::listVersion(text);
  std::string upper = version;
  // Casting to unsigned char keeps toupper defined for every byte value.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* what;
    std::string file, imprintVersion, stored;
    bool loaded;
    std::string storedAfter;
  };
  // A refused load leaves an empty stored version, except when the imprint has no version, where
  // the setting is removed.
  const Case cases[] = {
      {"all agree", text, version, version, true, version},
      {"case does not matter", text, upper, upper, true, upper},
      {"file changed on disk", text + "x", version, version, false, ""},
      {"no stored version", text, version, "", false, ""},
      {"no version in the imprint", text, "", version, false, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& imprintVersion = c.imprintVersion;
    const std::string& stored = c.stored;
    manager().removeFilterListValueWithFilterType(kBlack);
    // Each case writes the file, the imprint's version and the stored version before
    // initFilterConfigAndVerify reads all three together.
    platform::writeFileAtomically(LKComFilterManager::filterConfigLarkspurDirectory() / "ekv_bl", c.file);
    library_testing::storeImprint(
        imprintVersion.empty() ? std::vector<std::pair<std::string, std::string>>{}
                               : std::vector<std::pair<std::string, std::string>>{{"ekv_bl_ver", imprintVersion}});
    if (stored.empty()) {
      LKConfigureCache::removeObjectForKey("ekv_bl_ver");
    } else {
      LKConfigureCache::setObject(platform::Value(stored), "ekv_bl_ver");
    }
    manager().initFilterConfigAndVerify();
    // "a" is dropped only when the stored black list was loaded.
    EXPECT_EQ(LKComFilterManager::isFiterEventID("a"), c.loaded);
    EXPECT_EQ(setting("ekv_bl_ver"), c.storedAfter);
  }
}
