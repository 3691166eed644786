/*
 * Holds one host-set location fix for the whole process in a single shared instance whose mutex
 * guards every read and write. setLatitude stores a time-stamped fix, fix returns a copy, and
 * takeFix hands the fix out once and resets it to zeros.
 */
#include "analytics/device/statly_location.h"

#include <utility>

#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/device/lk_location.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

StatlyLocation& StatlyLocation::sharedInstance() {
  static platform::NoDestructor<StatlyLocation> instance([] { return StatlyLocation(); });
  return *instance;
}

void StatlyLocation::setLatitude(double latitude, double longitude) {
  // A coordinate JSON cannot carry, or off the globe, is as unusable as a zero.
  if (latitude == 0 || longitude == 0 || !isUsableCoordinate(latitude, longitude)) {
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

std::optional<LKLocationFix> StatlyLocation::takeFix() {
  std::lock_guard lock(mutex_);
  // A zero in either coordinate marks the empty state, because setLatitude never stores one; a fix
  // reset by the exchange below therefore reads as nothing to take.
  if (fix_.latitude == 0 || fix_.longitude == 0) return std::nullopt;
  return std::exchange(fix_, {});
}

}  // namespace larkspur
