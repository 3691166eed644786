#pragma once
// Clock: every "now" of the code base. Wall time is seconds (or milliseconds) since 1970 or since
// the phone's reference date 2001-01-01; monotonic time only ever moves forward and is what
// timers and delays are measured in. Tests install the manual clock and move it by hand; the
// dispatch layer listens to those moves, so timers and delayed blocks fire in virtual time.

#include <cstdint>
#include <functional>

namespace platform {

class Clock {
 public:
  static double secondsSince1970();
  static double millisecondsSince1970();
  static double secondsSinceReferenceDate();
  static double monotonicSeconds();

  // True while the manual clock is installed.
  static bool isManual();

  // Called (on the moving thread) after the manual clock moves. For the dispatch layer.
  using AdvanceListener = std::function<void()>;
  static void addAdvanceListener(AdvanceListener listener);
};

// The manual clock. While installed, time stands still until a test moves it.
class ManualClock {
 public:
  // Installs the manual clock at the given wall time (seconds since 1970); monotonic time starts
  // at an arbitrary fixed point.
  static void install(double wallSeconds = 1'700'000'000.0);
  static void uninstall();

  // Moves wall and monotonic time forward together, then tells the listeners.
  static void advance(double seconds);
  // Moves monotonic time to `monotonicSeconds` when that is later than now.
  static void advanceTo(double monotonicSeconds);
  // Sets the wall time only, as when a user changes the system clock.
  static void setWallTime(double wallSeconds);
};

}  // namespace platform
