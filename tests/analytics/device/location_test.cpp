// Locations: what a host sets (kept until a session's end record takes it) and one-shot device
// fixes through a location service of the test's making: shared fixes, failures, services off,
// the cached "amaploc", and a host location in the session end.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/device/lk_location.h"
#include "analytics/device/statly_location.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/engine/statly_session.h"
#include "analytics/store/lk_ua_db.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/json.h"
#include "platform/runtime/class_registry.h"
#include "platform/ui/application.h"
#include "tests/analytics/engine/front_end_fixture.h"

using namespace larkspur;
using platform::Value;

namespace {

// Values no coordinate may take; the cases below expect both to be refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A location service that reports what the test tells it to, to whichever delegate is attached.
class FakeProvider : public LKLocationProvider {
 public:
  // enabled feeds locationServicesEnabled; starts and stops count calls so tests can see whether
  // updates were started or stopped.
  bool locationServicesEnabled() override { return enabled; }
  void setDelegate(LKLocationDelegate* to) override { delegate = to; }
  void startUpdatingLocation() override { ++starts; }
  void stopUpdatingLocation() override { ++stops; }

  // Reports and failures go nowhere once the library has detached itself, which tests observe
  // through delegate.
  void report(std::vector<LKCoordinate> locations) {
    if (delegate) delegate->locationManagerDidUpdateLocations(locations);
  }
  void failWith(const Value& error) {
    if (delegate) delegate->locationManagerDidFailWithError(error);
  }

  bool enabled = true;
  int starts = 0, stops = 0;
  LKLocationDelegate* delegate = nullptr;
};

class Location : public library_testing::FrontEndTest {
 protected:
  // A request whose answers are kept in `answers`.
  void request() {
    location.onceWithBlock([this](const LKDispatchObject& answer) { answers.push_back(answer); });
  }
  static Value cached() { return LKConfigureCache::objectWithKey("amaploc"); }

  // provider is declared before location so it is built first; location is constructed over it.
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  LKLocation location{provider};
  std::vector<LKDispatchObject> answers;
};

}  // namespace

// Zero in either coordinate, NaN, infinity, a latitude past 90 and a longitude past -180 are each
// refused, leaving no fix and logging analytics_init_error1; the log is cleared first so each
// check concerns one call.
TEST_F(Location, AHostLocationIsRefusedUnlessItIsAPlaceOnTheGlobe) {
  struct Case {
    double latitude, longitude;
  };
  for (auto [latitude, longitude] :
       {Case{0, 120}, Case{30.5, 0}, Case{kNaN, 120}, Case{30.5, kInfinity}, Case{90.5, 120}, Case{30.5, -180.5}}) {
    log->clear();
    StatlyLocation::setLatitude(latitude, longitude);
    EXPECT_FALSE(StatlyLocation::sharedInstance().takeFix()) << latitude << " " << longitude;
    EXPECT_TRUE(log->logged("analytics_init_error1")) << latitude << " " << longitude;
  }
  // gps_time is in milliseconds since 1970 and must be at or after the time read just before
  // setting the fix.
  double before = platform::Clock::millisecondsSince1970();
  StatlyLocation::setLatitude(30.5, 120.2);
  auto fix = StatlyLocation::sharedInstance().takeFix();
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->latitude, 30.5);
  EXPECT_EQ(fix->longitude, 120.2);
  EXPECT_GE(fix->gps_time, std::floor(before));
  // Taken once: the next session end finds none.
  EXPECT_FALSE(StatlyLocation::sharedInstance().takeFix());
}

TEST_F(Location, RequestsBeforeAFixShareItAndALaterRequestGetsItsOwn) {
  // Both requests wait on one update: the type is kOnceRequest and two callbacks are queued.
  request();
  request();
  EXPECT_EQ(location.iLocType(), LKLocation::kOnceRequest);
  EXPECT_EQ(location.waitingCallbacks(), 2u);
  // Of two reported locations only the first is used; both answers carry status 0 and the same
  // object.
  provider->report({{30.5, 120.2}, {10, 10}});
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.eStatus, 0);
    EXPECT_EQ(answer.object, answers[0].object);
    EXPECT_EQ(answer.object["lat"], 30.5);
    EXPECT_EQ(answer.object["lng"], 120.2);
  }
  // Answering resets the type to 0, empties the queue and stops updates once.
  EXPECT_EQ(location.iLocType(), 0);
  EXPECT_EQ(location.waitingCallbacks(), 0u);
  EXPECT_EQ(provider->stops, 1);

  // The fix is cached in the settings and in memory, longitude first.
  Value stored = cached();
  ASSERT_TRUE(stored.is_object()) << stored.dump();
  EXPECT_EQ(stored.dump(), Value({{"lng", 120.2}, {"lat", 30.5}, {"ts", answers[0].object["ts"]}}).dump());
  // The in-memory copy equals the persisted one.
  EXPECT_EQ(LKConfigureCache::memoryCacheObjectWithKey("amaploc"), stored);

  // The service forgot the delegate with the fix; the next request attaches it again and is answered.
  EXPECT_EQ(provider->delegate, nullptr);
  answers.clear();
  // The new request attaches the delegate again, so this report reaches it and replaces the cached
  // fix.
  request();
  provider->report({{31, 121}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].eStatus, 0);
  EXPECT_EQ(cached()["lat"], 31);
}

TEST_F(Location, AFailureOrAnUnusableFixAnswersEveryWaitingRequestWithStatusOne) {
  // This earlier cached fix must come through every case unchanged.
  Value earlier{{"lng", 1.5}, {"lat", 2.5}, {"ts", 3}};
  LKConfigureCache::setObject(earlier, "amaploc");
  struct Case {
    const char* name;
    std::function<void(FakeProvider&)> outcome;
  };
  for (const auto& [name, outcome] : std::vector<Case>{
           {"a failure",
            [](FakeProvider& p) {
              p.failWith(Value{{"error", "denied"}});
            }},
           {"no location", [](FakeProvider& p) { p.report({}); }},
           {"NaN",
            [](FakeProvider& p) {
              p.report({{kNaN, 120}});
            }},
           {"off the globe",
            [](FakeProvider& p) {
              p.report({{95, 120}});
            }},
       }) {
    answers.clear();
    request();
    request();
    // Whether the service failed, reported nothing, or reported a NaN or off-globe coordinate,
    // both waiting requests get status 1 and the type and queue reset.
    outcome(*provider);
    ASSERT_EQ(answers.size(), 2u) << name;
    for (const auto& answer : answers) EXPECT_EQ(answer.eStatus, 1) << name;
    EXPECT_EQ(location.iLocType(), 0) << name;
    EXPECT_EQ(location.waitingCallbacks(), 0u) << name;
    EXPECT_EQ(cached(), earlier) << name;
  }
  // After the loop answers hold the last case's two answers, whose object carries an "error"
  // member.
  EXPECT_EQ(answers[0].object.contains("error"), true);
}

TEST_F(Location, WithServicesOffARequestIsDropped) {
  // With services off a request starts no updates, is not queued and is not answered.
  provider->enabled = false;
  request();
  EXPECT_EQ(location.iLocType(), 0);
  EXPECT_EQ(location.waitingCallbacks(), 0u);
  EXPECT_EQ(provider->starts, 0);
  EXPECT_TRUE(answers.empty());

  // This platform's own service is off: the library's instance drops requests too.
  bool called = false;
  // registerOnceBlock goes through the shared instance, which leaves its type at 0 and does not
  // call the block.
  LKLocation::registerOnceBlock([&](const LKDispatchObject&) { called = true; });
  EXPECT_EQ(LKLocation::sharedInstance().iLocType(), 0);
  EXPECT_FALSE(called);
}

TEST_F(Location, ReplacingTheServiceAnswersWhatWaitedOnTheOldOne) {
  request();
  auto next = std::make_shared<FakeProvider>();
  // Replacing the provider answers the request waiting on the old one with status 1 and detaches
  // from it; later requests go to the new provider.
  location.setProvider(next);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].eStatus, 1);
  EXPECT_EQ(provider->delegate, nullptr);
  request();
  next->report({{30.5, 120.2}});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].eStatus, 0);
}

TEST_F(Location, TheModuleIsFoundByName) {
  // Unregistering first lets registerModule register the class itself, so loadModule returns true
  // and registerOnceBlock: is found.
  platform::ClassRegistry::shared().unregisterClass("LKLocation");
  LKLocation::registerModule();
  auto& registry = platform::ClassRegistry::shared();
  EXPECT_EQ(registry.call("LKLocation", "loadModule"), Value(true));
  EXPECT_TRUE(registry.respondsTo("LKLocation", "registerOnceBlock:"));
  // A class a host registered under the name stays.
  platform::ScopedClass own("LKLocation", {{"loadModule", [](const auto&) { return Value(false); }}});
  LKLocation::registerModule();
  EXPECT_EQ(registry.call("LKLocation", "loadModule"), Value(false));
}

TEST_F(Location, AHostLocationReachesTheSessionEndOnce) {
  LKConfigureCache::sharedInstance().setENetStatus(0);  // no uploads: the store keeps the sessions
  StatlySession::startWithAppkey("test-key");
  // Runs the main loop and the work queue in turn three times so work each one posts to the other
  // reaches the store.
  auto settle = [] {
    for (int i = 0; i < 3; ++i) {
      platform::RunLoop::main().runUntilIdle();
      LKWorkDispatch::waitUntilIdle();
    }
  };
  // Each call ends one session: becoming active starts it and resigning ends it, so two calls
  // store two ended sessions.
  auto resign = [&] {
    platform::Application::shared().becomeActive();
    settle();
    platform::Application::shared().resignActive();
    settle();
  };
  settle();
  StatlyLocation::setLatitude(30.5, 120.2);
  // The fix's gps_time is read before any session ends, to compare with the stored ts.
  double setAt = StatlyLocation::sharedInstance().fix().gps_time;
  resign();
  resign();
  Value ended = LKUaDB::sharedInstance().loadSdTable("");
  ASSERT_EQ(ended.size(), 2u) << ended.dump();
  // The first end stores its location as JSON text of a one-element array, with ts cut to an
  // integer.
  auto stored = platform::parseJson(ended[0]["location"].get<std::string>());
  ASSERT_TRUE(stored) << ended.dump();
  EXPECT_EQ(*stored, Value::array({Value{{"lat", 30.5}, {"lng", 120.2}, {"ts", static_cast<int64_t>(setAt)}}}));
  // The second session ended without one.
  EXPECT_TRUE(!ended[1].contains("location") || ended[1]["location"].is_null() || ended[1]["location"] == "")
      << ended.dump();
}
