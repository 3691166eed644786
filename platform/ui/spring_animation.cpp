/*
 * Models a damped spring's step response and maps it onto a view's scale, one leg at a time. With
 * autoreverse, legs alternate direction, and they repeat when repeatForever is set.
 */
#include "platform/ui/spring_animation.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// Speed 12 gives 2π · 7 ≈ 44 rad/s; a negative speed counts as 0, giving 2π.
double omega(const SpringAnimation& spring) { return 2 * M_PI * (1 + std::max(spring.springSpeed, 0.0) / 2); }
// Bounciness 4 gives 0.96; 90 or more gives the floor 0.1, and 0 or less gives 1.
double zeta(const SpringAnimation& spring) { return std::clamp(1 - spring.springBounciness / 100, 0.1, 1.0); }

}  // namespace

double SpringAnimation::legDuration() const {
  // Within 1 % of the target from then on.
  double z = zeta(*this), w = omega(*this);
  // With the defaults this is 4.6 / (0.96 · 44) ≈ 0.109 s. A fully damped spring at the same speed
  // takes 6.6 / 44 ≈ 0.15 s.
  return z < 1 ? 4.6 / (z * w) : 6.6 / w;
}

double SpringAnimation::progress(double seconds) const {
  if (seconds <= 0) return 0;
  // Past the leg the answer is exactly 1, so a leg ends on its target rather than within 1 % of
  // it.
  if (seconds >= legDuration()) return 1;
  double z = zeta(*this), w = omega(*this);
  // zeta never exceeds 1, so this branch covers only the critically damped case.
  if (z >= 1) return 1 - std::exp(-w * seconds) * (1 + w * seconds);
  double wd = w * std::sqrt(1 - z * z);
  return 1 - std::exp(-z * w * seconds) * (std::cos(wd * seconds) + z * w / wd * std::sin(wd * seconds));
}

Size SpringAnimation::valueAt(double now) const {
  double elapsed = now - beginTime;
  if (elapsed <= 0) return fromValue;
  double leg = legDuration();
  int legs = autoreverses ? 2 : 1;
  // For example, with autoreverse and a 0.109 s leg, 0.15 s elapsed gives index 1: a backward leg
  // 0.041 s in.
  auto index = static_cast<long long>(elapsed / leg);
  // A finished autoreversing spring rests at fromValue; otherwise it rests at toValue.
  if (!repeatForever && index >= legs) return autoreverses ? fromValue : toValue;
  double within = elapsed - static_cast<double>(index) * leg;
  bool backwards = autoreverses && (index % 2 == 1);
  Size start = backwards ? toValue : fromValue, end = backwards ? fromValue : toValue;
  double p = progress(within);
  return {start.width + (end.width - start.width) * p, start.height + (end.height - start.height) * p};
}

bool SpringAnimation::isSettled(double now) const {
  if (repeatForever) return false;
  return now - beginTime >= legDuration() * (autoreverses ? 2 : 1);
}

}  // namespace platform
