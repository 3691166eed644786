// The recording calls' argument checks, each with the log key it must give, and the records
// that accepted calls hand to the work queue.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "analytics/api/statly.h"
#include "analytics/engine/lk_aggregated_value.h"
#include "analytics/engine/lk_com_check_event.h"
#include "analytics/engine/statly_app.h"
#include "analytics/engine/statly_event.h"
#include "tests/analytics/engine/front_end_fixture.h"

using namespace larkspur;
using platform::Value;

namespace {

// One row of a check table: a label for failure messages, the call to make, and the log key it
// must produce, where an empty key sends the row down the accepted branch of expectEach.
struct Case {
  std::string what;
  std::function<void()> call;
  std::string key;  // the log key of the refusal; empty when the call is accepted
};

class EventChecks : public library_testing::FrontEndTest {
 protected:
  // Each case alone: a refused call logs its key and hands nothing over; an accepted one hands
  // over exactly one piece of work and logs no error.
  void expectEach(const std::vector<Case>& cases) {
    // Rows run in order and each is judged alone, so a row's result never depends on the rows
    // before it.
    for (const auto& c : cases) {
      // Clearing before each call is what lets the count below and the log checks see only this
      // row's work.
      forget();
      c.call();
      size_t handedOver = handed().size();
      if (c.key.empty()) {
        EXPECT_EQ(handedOver, 1u) << c.what;
        // An accepted call may still log warnings (the empty-text row below does), but no line may
        // hold "/1: ", the form these checks treat as an error line.
        for (const auto& line : log->snapshot()) EXPECT_EQ(line.find("/1: "), std::string::npos) << c.what << line;
      } else {
        // A refusal must hand nothing to the work queue and must log exactly the expected key.
        EXPECT_EQ(handedOver, 0u) << c.what;
        EXPECT_TRUE(log->logged(c.key)) << c.what << " should log " << c.key;
      }
    }
  }
};

// Single-byte characters, so the byte length equals count; the boundary rows rely on this.
std::string bytes(size_t count, char c = 'x') { return std::string(count, c); }

// A dictionary of `count` entries "k0".."kN" with text values.
Value attributes(size_t count) {
  // Builds the 100- and 101-entry dictionaries for the entry-count limit.
  Value dictionary = Value::object();
  for (size_t i = 0; i < count; ++i) dictionary["k" + std::to_string(i)] = "v";
  return dictionary;
}

}  // namespace

TEST_F(EventChecks, EventIdsAreMeasuredInBytesAndMustHoldText) {
  // U+00E9 takes two bytes in UTF-8, so 64 of them are 128 bytes, the accepted maximum, and 65 are
  // 130 bytes, refused like the 129-byte id.
  auto twoByteCharacters = [](size_t count) {
    std::string id;
    for (size_t i = 0; i < count; ++i) id += "\u00e9";
    return id;
  };
  // The limit is 128 bytes; an empty id has its own key, while ids of only white space, including
  // U+00A0 and U+3000, share the length key.
  expectEach({
      {"128 bytes", [] { Statly::event(bytes(128)); }, ""},
      {"129 bytes", [] { Statly::event(bytes(129)); }, "analytics_init_error40"},
      {"64 two-byte characters", [&] { Statly::event(twoByteCharacters(64)); }, ""},
      {"65 two-byte characters", [&] { Statly::event(twoByteCharacters(65)); }, "analytics_init_error40"},
      {"empty", [] { Statly::event(""); }, "analytics_init_error71"},
      {"three spaces", [] { Statly::event("   "); }, "analytics_init_error40"},
      {"spaces and tabs", [] { Statly::event(" \t "); }, "analytics_init_error40"},
      {"no-break spaces", [] { Statly::event("\u00a0\u3000"); }, "analytics_init_error40"},
      // Line and paragraph separators break lines: they are not the white space ids may not be.
      {"a line separator", [] { Statly::event("\u2028"); }, ""},
      {"a paragraph separator", [] { Statly::event("\u2029\u2029"); }, ""},
      {"the deep-link id", [] { Statly::event("_$!deep_link"); }, "analytics_init_error17"},
      {"not UTF-8", [] { Statly::event("ab\xff"); }, "analytics_init_error40"},
      {"an ordinary id", [] { Statly::event("purchase"); }, ""},
  });
}

// Labels may be 256 bytes; a long label is refused at a begin or a one-shot event, while an end
// with 300 bytes is still handed over.
TEST_F(EventChecks, LabelsAreCheckedWhereTheyBegin) {
  expectEach({
      {"256-byte label", [] { Statly::event("e", bytes(256)); }, ""},
      {"257-byte label", [] { Statly::event("e", bytes(257)); }, "analytics_init_error72"},
      {"begin with 300 bytes", [] { Statly::beginEvent("e", bytes(300)); }, "analytics_init_error72"},
      {"end with 300 bytes", [] { Statly::endEvent("e", bytes(300)); }, ""},
      {"label not UTF-8", [] { Statly::event("e", "\xc0\xaf"); }, "analytics_init_error72"},
      {"timed with a long label", [] { Statly::eventLabelDurations("e", bytes(257), 10); }, "analytics_init_error72"},
  });
}

TEST_F(EventChecks, AttributeRules) {
  // Wraps one value under key "k" so each row tests a single attribute value.
  auto with = [](Value value) { return [value] { Statly::eventAttributes("e", Value{{"k", value}}); }; };
  Value elevenNumbers = Value::array();
  for (int i = 0; i < 11; ++i) elevenNumbers.push_back(i);
  // A copy of the eleven numbers with index 10 erased, leaving exactly ten, the most a list may
  // hold.
  Value tenNumbers = elevenNumbers;
  tenNumbers.erase(10);
  expectEach({
      {"100 entries", [] { Statly::eventAttributes("e", attributes(100)); }, ""},
      {"101 entries", [] { Statly::eventAttributes("e", attributes(101)); }, "analytics_init_error65"},
      {"reserved ds",
       [] {
         // "ds" is refused because records store their own "ds" field, as the stored shapes below
         // show.
         Statly::eventAttributes("e", Value{{"ds", 1}});
       },
       "analytics_init_error37"},
      {"reserved __ct__",
       [] {
         // "__ct__" carries the counter of eventAttributesCounter in stored records, so callers
         // may not set it.
         Statly::eventAttributes("e", Value{{"__ct__", 1}});
       },
       "analytics_init_error37"},
      {"reserved link",
       [] {
         // "_$!link" is where deep links are stored, so it is reserved too.
         Statly::eventAttributes("e", Value{{"_$!link", "x"}});
       },
       "analytics_init_error37"},
      {"null value", with(nullptr), "analytics_init_error60"},
      {"129-byte key",
       [] {
         // Keys may be at most 128 bytes; 129 is refused.
         Statly::eventAttributes("e", Value{{bytes(129), 1}});
       },
       "analytics_init_error59"},
      {"key not UTF-8",
       [] {
         Statly::eventAttributes("e", Value{{"k\xff", 1}});
       },
       "analytics_init_error59"},
      {"a dictionary value", with(Value{{"a", 1}}), "analytics_init_error61"},
      {"not a number", with(std::nan("")), "analytics_init_error61"},
      {"infinity", with(std::numeric_limits<double>::infinity()), "analytics_init_error61"},
      {"257-byte text", with(bytes(257)), "analytics_init_error61"},
      {"text not UTF-8", with("\xe2\x82"), "analytics_init_error61"},
      {"11 numbers", with(elevenNumbers), "analytics_init_error64"},
      {"10 numbers", with(tenNumbers), ""},
      {"text and numbers", with(Value::array({"a", 1, 2.5})), ""},
      {"a long element", with(Value::array({bytes(257)})), "analytics_init_error63"},
      {"an element that is a list", with(Value::array({Value::array({1})})), "analytics_init_error62"},
      {"a NaN element", with(Value::array({std::nan("")})), "analytics_init_error62"},
      {"a boolean", with(true), ""},
      {"an empty text (only warned)", with(""), ""},
  });
}

TEST_F(EventChecks, WarningsThatDoNotStopTheEvent) {
  // An empty text value only warns, so this record still goes through.
  Statly::eventAttributes("e", Value{{"k", ""}});
  // An empty key logs error59 here, yet the count below shows a record is still made.
  Statly::eventAttributes("e", Value{{"", 1}});
  EXPECT_EQ(records().size(), 2u);
  EXPECT_TRUE(log->logged("analytics_init_warn7"));
  EXPECT_TRUE(log->logged("analytics_init_error59"));
}

TEST_F(EventChecks, DurationsAreCheckedWhole) {
  // Accepted durations run from 1 ms to 7199999 ms. 2^32 + 5 would become 5 if cut to 32 bits and
  // pass, so its refusal shows the whole 64-bit value is checked.
  expectEach({
      {"0 ms", [] { Statly::eventDurations("e", 0); }, "analytics_init_error70"},
      {"negative", [] { Statly::eventDurations("e", -5); }, "analytics_init_error70"},
      {"two hours", [] { Statly::eventDurations("e", 7200000); }, "analytics_init_error70"},
      {"2^32 + 5", [] { Statly::eventDurations("e", (int64_t{1} << 32) + 5); }, "analytics_init_error70"},
      {"1 ms", [] { Statly::eventDurations("e", 1); }, ""},
      {"just under two hours",
       [] {
         Statly::eventAttributesDurations("e", Value{{"a", 1}}, 7199999);
       },
       ""},
  });
}

TEST_F(EventChecks, DeepLinks) {
  // The base is 20 bytes, so bytes(236) makes a 256-byte link, the largest accepted.
  std::string base = "https://example.org/";
  expectEach({
      {"a link", [&] { Statly::onDeepLinkReceived(base + "item?id=7&x=%20y"); }, ""},
      {"empty", [] { Statly::onDeepLinkReceived(""); }, "analytics_init_error75"},
      {"not a URL", [] { Statly::onDeepLinkReceived("has spaces in it"); }, "analytics_init_error74"},
      {"a broken escape", [] { Statly::onDeepLinkReceived("a%zz"); }, "analytics_init_error74"},
      // A link is an attribute text like any other: at most 256 bytes.
      {"256 characters", [&] { Statly::onDeepLinkReceived(base + bytes(256 - base.size())); }, ""},
      {"257 characters", [&] { Statly::onDeepLinkReceived(base + bytes(257 - base.size())); },
       "analytics_init_error41"},
      {"1024 characters", [&] { Statly::onDeepLinkReceived(base + bytes(1024 - base.size())); },
       "analytics_init_error41"},
  });
  // After the table, one link shows where it ends up: under "_$!link" of a record with the
  // deep-link id that Statly::event refuses.
  forget();
  Statly::onDeepLinkReceived("app://open");
  auto found = records();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->lkComEventDic()["_$!link"], "app://open");
  EXPECT_EQ(found[0]->event_id, "_$!deep_link");
}

// Zero seconds is refused, and so is INT64_MAX seconds, whose times-1000 overflows int64. A
// 64-byte user and 32-byte provider are the largest accepted.
TEST_F(EventChecks, PagesAndSignIn) {
  expectEach({
      {"a page", [] { Statly::logPageView("home", 3); }, ""},
      {"no name", [] { Statly::logPageView("", 3); }, "analytics_init_error51"},
      {"no time", [] { Statly::logPageView("home", 0); }, "analytics_init_error51"},
      {"more seconds than milliseconds can hold",
       [] { Statly::logPageView("home", std::numeric_limits<int64_t>::max()); }, "analytics_init_error51"},
      {"begin without a name", [] { Statly::beginLogPageView(""); }, "analytics_init_error52"},
      {"sign-in", [] { Statly::profileSignInWithPUID(bytes(64), bytes(32)); }, ""},
      {"no user", [] { Statly::profileSignInWithPUID(""); }, "analytics_init_error2"},
      {"65-character user", [] { Statly::profileSignInWithPUID(bytes(65)); }, "analytics_init_error3"},
      {"33-character provider", [] { Statly::profileSignInWithPUID("u", bytes(33)); }, "analytics_init_error4"},
  });
}

TEST_F(EventChecks, PageCallsAreRefusedWhilePagesAreAutomatic) {
  // The first choice stays: the second call is refused with warn28.
  Statly::setAutoPageEnabled(true);
  Statly::setAutoPageEnabled(false);  // the first choice stays
  EXPECT_TRUE(log->logged("analytics_init_warn28"));
  EXPECT_TRUE(StatlyApp::sharedInstance().autoPageEnabled());
  // With automatic pages on, each manual page call is refused with warn27.
  expectEach({
      {"page", [] { Statly::logPageView("home", 3); }, "analytics_init_warn27"},
      {"begin", [] { Statly::beginLogPageView("home"); }, "analytics_init_warn27"},
      {"end", [] { Statly::endLogPageView("home"); }, "analytics_init_warn27"},
  });
}

TEST_F(EventChecks, NothingIsRecordedWithoutAnApplicationKey) {
  // With the application key cleared, even an ordinary event is refused with warn29.
  LKConfigureCache::sharedInstance().setAppkey(std::nullopt);
  expectEach({{"event", [] { Statly::event("e"); }, "analytics_init_warn29"}});
}

TEST_F(EventChecks, StoredShapeOfEachRecordKind) {
  // Eight calls, one record each, in call order; the indexes below follow this order.
  Statly::event("buy", "book");
  Statly::eventAttributes("search", Value{{"query", "lamps"}, {"hits", 12}});
  Statly::eventAttributesCounter("score", Value{{"level", "3"}}, 4000000000);
  Statly::eventDurations("load", 250);
  Statly::beginEvent("video", "intro");
  Statly::endEventPrimarykey("download", "file-1");
  Statly::eventLabelDurations("play", "clip", 90);
  Statly::beginEvent("upload", "file-2", Value{{"size", 7}});
  auto found = records();
  ASSERT_EQ(found.size(), 8u);
  // ts and pn vary from run to run, so they are checked for form and then dropped before the text
  // is compared.
  auto shape = [](const std::shared_ptr<LKComEvent>& record) {
    Value dic = record->lkComEventDic();
    EXPECT_TRUE(dic["ts"].is_number_integer());
    EXPECT_FALSE(dic["pn"].get<std::string>().empty());
    dic.erase("ts");
    dic.erase("pn");
    return dic;
  };
  // A label is stored as a value under the event id's own key, here "buy": "book".
  EXPECT_EQ(shape(found[0]).dump(), R"({"id":"buy","buy":"book","ds":0})");
  EXPECT_EQ(shape(found[1]).dump(), R"({"id":"search","query":"lamps","hits":12,"ds":0})");
  // 4000000000 is above INT32_MAX and is kept exactly, as text under "__ct__".
  EXPECT_EQ(shape(found[2]).dump(), R"({"id":"score","level":"3","ds":0,"__ct__":"4000000000"})");
  // A duration becomes "du" in milliseconds.
  EXPECT_EQ(shape(found[3]).dump(), R"({"id":"load","ds":0,"du":250})");
  EXPECT_EQ(found[4]->label, "intro");
  // endEventPrimarykey makes an LKComCountEvent carrying its key, even with no matching begin.
  auto* keyed = dynamic_cast<const LKComCountEvent*>(found[5].get());
  ASSERT_NE(keyed, nullptr);
  EXPECT_EQ(keyed->key, "file-1");
  EXPECT_EQ(shape(found[6]).dump(), R"({"id":"play","play":"clip","ds":0,"du":90})");
  // A begin with attributes is also an LKComCountEvent; its attributes sit beside the id as a
  // plain event's do.
  auto* begun = dynamic_cast<const LKComCountEvent*>(found[7].get());
  ASSERT_NE(begun, nullptr);
  EXPECT_EQ(begun->key, "file-2");
  EXPECT_EQ(shape(found[7]).dump(), R"({"id":"upload","size":7,"ds":0})");

  auto events = handed();
  std::vector<int32_t> types;
  for (const auto& event : events) types.push_back(typeCode(event.eEventType));
  // The work types follow the calls: 258 for every one-shot record, 264 for beginEvent, 267 for
  // endEventPrimarykey and 266 for the attributed begin.
  EXPECT_EQ(types, (std::vector<int32_t>{258, 258, 258, 258, 264, 267, 258, 266}));
  for (const auto& record : found) EXPECT_EQ(record->type, "ekv");
}

TEST_F(EventChecks, GameEventsAreKeyValueRecordsOfTheirOwnType) {
  // Game events use type "gkv" where every record above has "ekv".
  StatlyEvent::gameEvent("level-up", Value{{"level", 4}});
  auto found = records();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->type, "gkv");
}

TEST_F(EventChecks, ValuesNestedTooDeepAreRefusedBeforeTheyAreCopied) {
  // Far deeper than the stack could copy: refused by a look that does not recurse.
  Value deep = Value::array();
  // The pointer walks down to the newest array, so the nesting is built by a loop, not by
  // recursion; each emplace_back returns the element it added.
  Value* innermost = &deep;
  for (int i = 0; i < 200000; ++i) innermost = &innermost->emplace_back(Value::array());
  // The same depth under key "k" of an object, for calls that take a dictionary.
  Value deepObject{{"k", Value::array()}};
  innermost = &deepObject["k"];
  for (int i = 0; i < 200000; ++i) innermost = &innermost->emplace_back(Value::array());
  // Both calls must be refused with error76 before any copy is made.
  expectEach({
      {"a preset set", [&] { Statly::registerPreProperties(deepObject); }, "analytics_init_error76"},
      {"a first-launch list", [&] { Statly::setFirstLaunchEvent(deep); }, "analytics_init_error76"},
  });
}

TEST(AggregatedLabels, EveryPartBetweenMarksCounts) {
  struct Case {
    const char* text;
    std::vector<std::string> labels;
  } cases[] = {{"", {}}, {"a", {"a"}}, {"a!b", {"a", "b"}}, {"a!b!", {"a", "b", ""}}, {"!", {"", ""}}};
  for (const auto& c : cases) {
    LKAggregatedValue value;
    value.setLabelsWithString(c.text);
    EXPECT_EQ(value.labels, c.labels) << c.text;
  }
}
