// Preset properties and first-launch events: the filters and the lists they keep.

#include <gtest/gtest.h>

#include "analytics/api/statly.h"
#include "analytics/engine/lk_a_attribute.h"
#include "analytics/engine/statly_internal.h"
#include "tests/analytics/engine/front_end_fixture.h"

using namespace larkspur;
using platform::Value;

namespace {

// FrontEndTest supplies the fake log manager and the tap on handed-over events these tests read.
class PresetProperties : public library_testing::FrontEndTest {};

// numbered(3) gives {"p0":0,"p1":1,"p2":2}; numbered(10) and numbered(11) sit on either side of
// the preset limit.
Value numbered(size_t count, const std::string& prefix = "p") {
  Value dictionary = Value::object();
  for (size_t i = 0; i < count; ++i) dictionary[prefix + std::to_string(i)] = static_cast<int64_t>(i);
  return dictionary;
}

}  // namespace

TEST_F(PresetProperties, FilterRules) {
  struct Case {
    std::string what;
    Value properties;
    std::optional<std::string> type;
    std::optional<Value> kept;  // nothing: refused
    std::string key;            // the log key of a refusal
  };
  // Ten presets pass and eleven are refused; a 257-byte value and a 129-byte key are refused;
  // booleans come back as 1; a non-dictionary gives an empty dictionary without a refusal.
  std::vector<Case> cases = {
      {"ten presets", numbered(10), "pre", numbered(10), ""},
      {"eleven presets", numbered(11), "pre", std::nullopt, "analytics_init_error68"},
      {"a list in a preset", Value{{"a", Value::array({1})}}, "pre", std::nullopt, "analytics_init_error45"},
      {"an empty text", Value{{"a", ""}}, "pre", std::nullopt, "analytics_init_error25"},
      {"a dictionary", Value{{"a", Value::object()}}, "pre", std::nullopt, "analytics_init_error25"},
      {"257-byte text", Value{{"a", std::string(257, 'v')}}, "pre", std::nullopt, "analytics_init_error67"},
      {"129-byte key", Value{{std::string(129, 'k'), 1}}, "pre", std::nullopt, "analytics_init_error66"},
      {"an empty key", Value{{"", 1}}, "pre", std::nullopt, "analytics_init_error76"},
      {"booleans read as numbers", Value{{"on", true}}, "pre", Value{{"on", 1}}, ""},
      {"a super property", Value{{"lksp_2", Value::array({"a", 2})}}, "sp", Value{{"lksp_2", Value::array({"a", 2})}},
       ""},
      {"an unknown super key", Value{{"mine", 1}}, "sp", std::nullopt, "analytics_init_error58"},
      {"a super list with a dictionary", Value{{"lksp_1", Value::array({Value::object()})}}, "sp", std::nullopt,
       "analytics_init_error27"},
      {"not a dictionary", Value::array(), "pre", Value::object(), ""},
  };
  for (const auto& c : cases) {
    // Cleared per case, so a refusal key can only come from that case's call.
    log->clear();
    auto kept = LKAAttribute::propertyFilter(c.properties, c.type);
    EXPECT_EQ(kept, c.kept) << c.what;
    if (!c.key.empty()) {
      EXPECT_TRUE(log->logged(c.key)) << c.what;
    }
  }
}

TEST_F(PresetProperties, PublicCallsCheckThenHandOver) {
  // An array, an empty dictionary and an empty key are each refused with their own log key.
  Statly::registerPreProperties(Value::array());
  Statly::registerPreProperties(Value::object());
  Statly::unregisterPreProperty("");
  EXPECT_TRUE(log->logged("analytics_init_error47"));
  EXPECT_TRUE(log->logged("analytics_init_error48"));
  EXPECT_TRUE(log->logged("analytics_init_error50"));
  // Nothing reaches the tap, so the checks run before anything is handed over.
  EXPECT_TRUE(handed().empty());

  Statly::registerPreProperties(Value{{"plan", "pro"}});
  Statly::unregisterPreProperty("plan");
  Statly::clearPreProperties();
  // Each valid call hands over one event, in call order.
  auto events = handed();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(typeCode(events[0].eEventType), 517);
  // The register event carries the whole dictionary and the unregister event only the key.
  EXPECT_EQ(events[0].object, (Value{{"plan", "pro"}}));
  EXPECT_EQ(typeCode(events[1].eEventType), 518);
  EXPECT_EQ(events[1].object, "plan");
  EXPECT_EQ(typeCode(events[2].eEventType), 519);
}

TEST_F(PresetProperties, FirstLaunchEventsFillAtMostFiveSlots) {
  StatlyInternal::sharedInstance();
  LKWorkDispatch::getWorkQueue()->sync([] {
    // Set through the work queue before the call; seen and waiting already fill two of the five
    // slots.
    StatlyInternal::sharedInstance().track_list() = Value{{"seen", 1}, {"waiting", 0}};
  });
  // seen is already listed, the empty and 129-character names are refused, and a, b, c fill the
  // remaining three slots, so d, e and f are left out.
  Statly::setFirstLaunchEvent(Value::array({"seen", "a", "", std::string(129, 'x'), "b", "c", "d", "e", "f"}));
  // handed() waits until the main and work queues have taken the call, so the list read below is
  // final.
  handed();
  Value list;
  LKWorkDispatch::getWorkQueue()->sync([&] { list = StatlyInternal::sharedInstance().track_list(); });
  EXPECT_EQ(list, (Value{{"seen", 1}, {"waiting", 0}, {"a", 0}, {"b", 0}, {"c", 0}}));
  // The resulting list is also saved in the configuration cache under dplusFirstEvent.
  EXPECT_EQ(LKConfigureCache::objectWithKey("dplusFirstEvent"), list);
  EXPECT_TRUE(log->logged("analytics_init_warn12"));
  EXPECT_TRUE(log->logged("analytics_init_error69"));

  // With all five slots full, another name is refused.
  Statly::setFirstLaunchEvent(Value::array({"g"}));
  handed();
  EXPECT_TRUE(log->logged("analytics_init_error31"));
  Statly::setFirstLaunchEvent(Value("not a list"));
  Statly::setFirstLaunchEvent(Value::array());
  EXPECT_TRUE(log->logged("analytics_init_error30"));
  EXPECT_TRUE(log->logged("analytics_init_warn10"));
}
