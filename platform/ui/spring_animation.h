#pragma once
// SpringAnimation: a view's scale (x and y) moving to a value like a damped spring, optionally
// back again (autoreverse) and for ever. Speed sets how fast the spring oscillates and
// bounciness how little it is damped: natural frequency 2π(1 + speed/2) rad/s, damping ratio
// 1 - bounciness/100 kept within 0.1..1. A leg ends once the spring has settled.

#include <memory>
#include <string>

#include "platform/ui/geometry.h"

namespace platform {

class SpringAnimation {
 public:
  Size toValue{1, 1};
  double springSpeed = 12;
  double springBounciness = 4;
  bool autoreverses = false;
  bool repeatForever = false;

  // Set when added to a view.
  double beginTime = 0;
  Size fromValue{1, 1};

  double legDuration() const;
  // The spring's progress (0 at the start, settling at 1) after `seconds` of a leg.
  double progress(double seconds) const;
  // The scale shown at `now`.
  Size valueAt(double now) const;
  // Whether the scale stands still from `now` on (never, when it repeats for ever).
  bool isSettled(double now) const;
};

}  // namespace platform
