/*
 * Builds the envelopes that the page tests upload, with every timestamp placed relative to the
 * anchor passed in. Payloads are made from small JSON helpers for events, pages and sessions,
 * wrapped in one header by package. Each one is then sealed by made under a serial, a creation
 * time and one of two devices. pageData returns them in sending order, with the first envelope
 * repeated at the end.
 */
#include "tests/tools/page_data.h"

#include "analytics/common/lk_utils.h"
#include "tests/support/envelope_fixtures.h"

namespace collector_test {

using platform::Value;
using testing_support::makeEnvelope;
using testing_support::nthEnvelope;

namespace {

// Times are in milliseconds, so one minute is 60000 and one hour is 3600000.
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;

Value event(const char* id, int64_t ts) { return Value{{"id", id}, {"ts", ts}, {"ds", 0}}; }

Value page(const char* name, int64_t duration, int64_t ts) {
  return Value{{"page_name", name}, {"duration", duration}, {"type", 1}, {"ts", ts}};
}

// end_time is start plus duration, and $page_num is the page count. For s1, start A-3600000 with
// 60000 gives end_time A-3540000 and $page_num 2.
Value session(const char* id, int64_t start, int64_t duration, Value pages) {
  return Value{{"id", id},       {"start_time", start},      {"end_time", start + duration}, {"duration", duration},
               {"pages", pages}, {"$page_num", pages.size()}};
}

Value package(Value analytics) {
  return Value{{"header", Value{{"appkey", "appkey-1"}, {"app_version", "2.1"}}}, {"analytics", analytics}};
}

larkspur::LKEnvelope made(const Value& payload, int serial, int64_t madeMs, bool onDeviceB) {
  auto identity = nthEnvelope(serial);
  // The envelope's time is in whole seconds: made at A-10min, it holds (A-600000)/1000.
  identity.tsSecs = static_cast<int32_t>(madeMs / 1000);
  // Device B's envelopes are not encrypted: the fixture's key belongs to device A's signature.
  auto envelope = makeEnvelope(payload, !onDeviceB, identity);
  // Only device B's envelopes get their signature replaced and are passed through resealEnvelope
  // after being built.
  if (onDeviceB) {
    envelope.setSignature(pageDeviceB());
    testing_support::resealEnvelope(envelope);
  }
  return envelope;
}

}  // namespace

std::string pageDeviceA() { return larkspur::LKUtils::bytesToHexString(testing_support::fixtureSignature(), 32); }

// Device B's signature is 64 'b' characters.
std::string pageDeviceB() { return std::string(64, 'b'); }

std::vector<PageUpload> pageData(int64_t a) {
  Value first = package(Value{
      {"ekv",
       Value::array({Value{{"s1", Value::array({event("purchase", a - kHour + 1000),
                                                event("purchase", a - kHour + 2000), event("search", a - 2 * kHour)})}},
                     Value{{"s2", Value::array({event("purchase", a + kMinute)})}}})},
      {"gkv", Value::array({Value{{"s1", Value::array({event("level_up", a + 2 * kMinute)})}}})},
      {"sessions", Value::array({session("s1", a - kHour, 60'000,
                                         Value::array({page("home", 1500, a - kHour + 10),
                                                       page("settings", 700, a - kHour + 10'000)}))})},
      {"error", Value::array({Value{{"context", "crash one"}, {"ts", a - 1000}, {"error_source", 1}}})}});
  Value second = package(Value{
      {"ekv", Value::array({Value{{"s3", Value::array({event("share", a - 5 * kHour), event("share", a - 5 * kHour + 5),
                                                       event("purchase", a - 25 * kHour)})}}})},
      {"sessions", Value::array({session("s3", a - 24 * kHour - 1000, 10'000,
                                         Value::array({page("home", 2500, a - 24 * kHour)}))})},
      {"error", Value::array({Value{{"context", "crash two"}, {"ts", a - 2000}, {"error_source", 2}}})}});
  Value third = package(
      Value{{"sessions",
             Value::array({session("s4", a - 2 * kHour, 120'000, Value::array()),
                           session("s5", a - 3 * kHour, 30'000, Value::array({page("home", 1000, a - 3 * kHour)}))})}});
  // The session-start envelope carries "st" in its header, has only an id and start_time for s6,
  // and is sent with module codes "ta" instead of "a".
  Value start{{"header", Value{{"appkey", "appkey-1"}, {"st", "1"}}},
              {"analytics", Value{{"sessions", Value::array({Value{{"id", "s6"}, {"start_time", a}}})}}}};
  auto firstEnvelope = made(first, 1, a - 10 * kMinute, false);
  // The same firstEnvelope object is sent first and last, so the fifth upload repeats the first
  // upload's bytes.
  return {{firstEnvelope, "a"},
          {made(second, 2, a - 24 * kHour, true), "a"},
          {made(third, 3, a - 5 * kMinute, true), "a"},
          {made(start, 4, a - 5 * kMinute, false), "ta"},
          {firstEnvelope, "a"}};
}

}  // namespace collector_test
