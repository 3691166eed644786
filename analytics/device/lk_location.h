#pragma once
// LKLocation: one-shot device location fixes. A request asks the device's location service for
// the next fix; every request made before that fix arrives shares it. The fix is cached as
// "amaploc" ({"lng", "lat", "ts"}, in memory and in the settings) and handed to each waiting
// callback as an LKDispatchObject with status 0 and {"lat", "lng", "ts"}; a failure answers them
// with status 1 and the error. With location services off a request is dropped: its callback is
// never called.
//
// The service is an LKLocationProvider. The default one answers "services off" (this platform has
// no location service the library may use unasked); a host that has one, and tests, install their
// own with setProvider.
//
// Threads: any thread may request; a provider may report on any thread. The waiting callbacks and
// the request bits are guarded by one lock; callbacks and the provider are called outside it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "analytics/device/lk_dispatch_object.h"
#include "platform/foundation/value.h"

namespace larkspur {

struct LKCoordinate {
  double latitude = 0;
  double longitude = 0;
};

// What a location service reports to.
class LKLocationDelegate {
 public:
  virtual ~LKLocationDelegate() = default;
  virtual void locationManagerDidUpdateLocations(const std::vector<LKCoordinate>& locations) = 0;
  virtual void locationManagerDidFailWithError(const platform::Value& error) = 0;
};

// The device's location service: enablement, a delegate, start and stop. A provider reports
// fixes and failures to the delegate set last (none after setDelegate(nullptr)).
class LKLocationProvider {
 public:
  virtual ~LKLocationProvider() = default;
  virtual bool locationServicesEnabled() = 0;
  // The delegate outlives the provider's use of it: LKLocation clears it before it goes.
  virtual void setDelegate(LKLocationDelegate* delegate) = 0;
  virtual void startUpdatingLocation() = 0;
  virtual void stopUpdatingLocation() = 0;
};

// Location services off: requests are dropped.
class LKNoLocationProvider : public LKLocationProvider {
 public:
  bool locationServicesEnabled() override { return false; }
  void setDelegate(LKLocationDelegate*) override {}
  void startUpdatingLocation() override {}
  void stopUpdatingLocation() override {}
};

// Whether the coordinate is a place on the globe that JSON can carry: finite, latitude within
// ±90, longitude within ±180.
bool isUsableCoordinate(double latitude, double longitude);

class LKLocation : public LKLocationDelegate {
 public:
  using Callback = std::function<void(const LKDispatchObject&)>;

  static constexpr int32_t kOnceRequest = 1;  // iLocType: a one-shot request is waiting
  static constexpr int32_t kLoopRequest = 2;  // iLocType: continuous observation (never set)

  // The process's instance, with the default provider.
  static LKLocation& sharedInstance();
  static bool loadModule() { return true; }
  static void registerOnceBlock(Callback callback);
  // Registers the class "LKLocation" by name ("loadModule", "registerOnceBlock:" with a callback
  // that only reads the status), unless a class of that name is registered already.
  static void registerModule();

  explicit LKLocation(std::shared_ptr<LKLocationProvider> provider);
  ~LKLocation() override;
  LKLocation(const LKLocation&) = delete;
  LKLocation& operator=(const LKLocation&) = delete;

  // Replaces the location service; requests waiting on the old one are answered as failed.
  void setProvider(std::shared_ptr<LKLocationProvider> provider);

  void onceWithBlock(Callback callback);
  int32_t iLocType() const;
  size_t waitingCallbacks() const;

  void locationManagerDidUpdateLocations(const std::vector<LKCoordinate>& locations) override;
  void locationManagerDidFailWithError(const platform::Value& error) override;

  static void processBlocks(const std::vector<Callback>& callbacks, const platform::Value& object, int16_t eType);

 private:
  std::shared_ptr<LKLocationProvider> provider() const;
  // Clears the request bit and hands out the waiting callbacks, all under the lock.
  std::vector<Callback> takeWaiting();
  void fail(const platform::Value& error);

  mutable std::mutex mutex_;
  std::shared_ptr<LKLocationProvider> provider_;
  std::vector<Callback> onceBlocks_;
  int32_t iLocType_ = 0;
};

}  // namespace larkspur
