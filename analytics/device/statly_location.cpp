#include "analytics/device/statly_location.h"

#include <cmath>

#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

StatlyLocation& StatlyLocation::sharedInstance() {
  static platform::NoDestructor<StatlyLocation> instance([] { return StatlyLocation(); });
  return *instance;
}

void StatlyLocation::setLatitude(double latitude, double longitude) {
  // A coordinate JSON cannot carry, or off the globe, is as unusable as a zero.
  bool usable =
      std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 && std::fabs(longitude) <= 180;
  if (latitude == 0 || longitude == 0 || !usable) {
    LK_LOG(kLKLogFlagError, "analytics_init_error1");
    return;
  }
  auto& location = sharedInstance();
  std::lock_guard lock(location.mutex_);
  location.fix_ = {latitude, longitude, static_cast<double>(LKUtils::UTCIntervalMS())};
}

LKLocationFix StatlyLocation::fix() const {
  std::lock_guard lock(mutex_);
  return fix_;
}

LKLocationFix StatlyLocation::takeFix() {
  std::lock_guard lock(mutex_);
  LKLocationFix taken = fix_;
  fix_ = {};
  return taken;
}

}  // namespace larkspur
