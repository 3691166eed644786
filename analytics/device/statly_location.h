#pragma once
// StatlyLocation: the location a host sets, kept until the running session's end record takes
// it. Any thread.

#include <mutex>
#include <optional>

namespace larkspur {

struct LKLocationFix {
  double latitude = 0;
  double longitude = 0;
  double gps_time = 0;  // milliseconds since 1970
};

class StatlyLocation {
 public:
  static StatlyLocation& sharedInstance();

  // Refuses a zero latitude or longitude (logged); otherwise stores both with the time now.
  static void setLatitude(double latitude, double longitude);

  LKLocationFix fix() const;
  // Hands out the stored fix and forgets it, under the lock that guards writes, so a location set
  // meanwhile is neither lost nor taken twice; nothing when none is set (a session end takes it).
  std::optional<LKLocationFix> takeFix();

 private:
  StatlyLocation() = default;
  mutable std::mutex mutex_;
  LKLocationFix fix_;
};

}  // namespace larkspur
