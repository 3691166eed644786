/*
 * Requests one-shot location fixes from a replaceable provider and answers each waiting callback
 * with status 0 and the coordinate, or status 1 and an error. Requests queue callbacks and set the
 * once flag. The provider's delegate calls take the whole queue under the lock and run the
 * callbacks outside it. A usable fix is also cached under "amaploc", both in memory and in
 * settings.
 */
#include "analytics/device/lk_location.h"

#include <cmath>
#include <optional>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_utils.h"
#include "platform/foundation/no_destructor.h"
#include "platform/runtime/class_registry.h"

namespace larkspur {

using platform::Value;

bool isUsableCoordinate(double latitude, double longitude) {
  // Non-finite values and anything beyond ±90 latitude or ±180 longitude are rejected.
  return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 &&
         std::fabs(longitude) <= 180;
}

LKLocation& LKLocation::sharedInstance() {
  // Lives for the process: a provider may report after everything else has gone.
  static platform::NoDestructor<LKLocation> instance(std::make_shared<LKNoLocationProvider>());
  return *instance;
}

void LKLocation::registerOnceBlock(Callback callback) { sharedInstance().onceWithBlock(std::move(callback)); }

void LKLocation::registerModule() {
  auto& registry = platform::ClassRegistry::shared();
  // Registering a second time does nothing.
  if (registry.classExists("LKLocation")) return;
  registry.registerClass("LKLocation",
                         {{"loadModule", [](const auto&) { return Value(loadModule()); }},
                          {"registerOnceBlock:", [](const auto&) {
                             // Only the fix's side effect (the cached "amaploc") matters here.
                             registerOnceBlock([](const LKDispatchObject& answer) { (void)answer.eStatus; });
                             return Value();
                           }}});
}

LKLocation::LKLocation(std::shared_ptr<LKLocationProvider> provider) : provider_(std::move(provider)) {}

LKLocation::~LKLocation() {
  if (auto service = provider()) service->setDelegate(nullptr);
}

std::shared_ptr<LKLocationProvider> LKLocation::provider() const {
  std::lock_guard lock(mutex_);
  return provider_;
}

void LKLocation::setProvider(std::shared_ptr<LKLocationProvider> provider) {
  std::shared_ptr<LKLocationProvider> old;
  {
    std::lock_guard lock(mutex_);
    // The swap is made under the lock, but the old provider is stopped outside it.
    old = std::exchange(provider_, std::move(provider));
  }
  if (old) {
    old->stopUpdatingLocation();
    old->setDelegate(nullptr);
  }
  // What waited on the old service would otherwise wait for ever.
  auto waiting = takeWaiting();
  processBlocks(waiting, Value{{"error", "the location service was replaced"}}, 1);
}

int32_t LKLocation::iLocType() const {
  std::lock_guard lock(mutex_);
  return iLocType_;
}

size_t LKLocation::waitingCallbacks() const {
  std::lock_guard lock(mutex_);
  return onceBlocks_.size();
}

void LKLocation::onceWithBlock(Callback callback) {
  auto service = provider();
  // A request without a callback, a provider or enabled location services is dropped without an
  // answer.
  if (!callback || !service || !service->locationServicesEnabled()) return;
  {
    std::lock_guard lock(mutex_);
    iLocType_ |= kOnceRequest;
    onceBlocks_.push_back(std::move(callback));
  }
  // Attached for every request: a fix clears it, and a later request must still hear its answer.
  service->setDelegate(this);
  service->startUpdatingLocation();
}

std::vector<LKLocation::Callback> LKLocation::takeWaiting() {
  std::lock_guard lock(mutex_);
  // Without the once flag nothing is waiting, so the queue is left alone and an empty list is
  // answered.
  if (!(iLocType_ & kOnceRequest)) return {};
  iLocType_ &= ~kOnceRequest;
  return std::exchange(onceBlocks_, {});
}

void LKLocation::locationManagerDidUpdateLocations(const std::vector<LKCoordinate>& locations) {
  auto service = provider();
  bool observing = iLocType() & kLoopRequest;
  // Updates keep running only when the loop flag is set; otherwise the first report stops the
  // provider.
  if (!observing && service) {
    service->stopUpdatingLocation();
    service->setDelegate(nullptr);
  }
  if (locations.empty() || !isUsableCoordinate(locations.front().latitude, locations.front().longitude)) {
    // A fix no JSON can carry is a failed request, not one that waits for ever.
    fail(Value{{"error", "the location service reported no usable coordinate"}});
    return;
  }
  auto waiting = takeWaiting();
  // A report with no waiting request is not cached.
  if (waiting.empty()) return;
  const LKCoordinate& first = locations.front();
  int64_t now = LKUtils::UTCIntervalMS();
  Value cached{{"lng", first.longitude}, {"lat", first.latitude}, {"ts", now}};
  LKConfigureCache::memoryCacheObject(cached, "amaploc");
  LKConfigureCache::setObject(cached, "amaploc");
  // The callbacks receive lat, lng and ts, the same values that were cached.
  processBlocks(waiting, Value{{"lat", first.latitude}, {"lng", first.longitude}, {"ts", now}}, 0);
}

void LKLocation::locationManagerDidFailWithError(const Value& error) { fail(error); }

void LKLocation::fail(const Value& error) {
  // An error with no waiting request changes nothing, not even the provider's state.
  if (!(iLocType() & kOnceRequest)) return;
  if (auto service = provider()) {
    service->stopUpdatingLocation();
    service->setDelegate(nullptr);
  }
  processBlocks(takeWaiting(), error, 1);
}

void LKLocation::processBlocks(const std::vector<Callback>& callbacks, const Value& object, int16_t eType) {
  // Each callback gets its own LKDispatchObject built from the status and object; status 0 means a
  // fix, 1 an error.
  for (const auto& callback : callbacks) callback(LKDispatchObject{eType, object});
}

}  // namespace larkspur
