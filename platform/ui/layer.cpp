/*
 * Computes what layers show at a given time from their model values and stored animations.
 * addAnimation fixes an animation's begin time and from/to values against the Clock at the moment
 * it is added. presentationValue then replays every animation for the key path in order, with
 * later ones overriding earlier ones. Delegates hear of start and stop through the main dispatch
 * queue. ShapeLayer supplies the three animatable properties.
 */
#include "platform/ui/layer.h"

#include <algorithm>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/clock.h"

namespace platform {
namespace {

// Numbers blend linearly: 0 to 1 at t 0.25 gives 0.25. Paths blend through Path::interpolate. A
// number paired with a path jumps straight to `to`.
AnimationValue blend(const AnimationValue& from, const AnimationValue& to, double t) {
  if (std::holds_alternative<double>(from) && std::holds_alternative<double>(to)) {
    double a = std::get<double>(from), b = std::get<double>(to);
    return a + (b - a) * t;
  }
  if (std::holds_alternative<Path>(from) && std::holds_alternative<Path>(to)) {
    return Path::interpolate(std::get<Path>(from), std::get<Path>(to), t);
  }
  return to;
}

}  // namespace

Value BasicAnimation::valueForKey(const std::string& key) const {
  auto found = values_.find(key);
  // A key never set yields a default-constructed Value.
  return found == values_.end() ? Value() : found->second;
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
  if (layer) sublayers_.push_back(std::move(layer));
}

// A plain Layer has no animatable properties. For it, presentationValue is empty and addAnimation
// ignores every animation.
std::optional<AnimationValue> Layer::modelValue(const std::string&) const { return std::nullopt; }

std::optional<AnimationValue> Layer::presentationValue(const std::string& keyPath, double now) const {
  auto value = modelValue(keyPath);
  if (!value) return std::nullopt;
  for (const auto& animation : animations_) {
    // Animations that have not begun yet leave the value unchanged.
    if (animation->keyPath() != keyPath || now < animation->beginTime) continue;
    // A zero or negative duration counts as already finished. For example, beginTime 10, duration
    // 0.5 and now 10.2 give t 0.4.
    double t = animation->duration > 0 ? (now - animation->beginTime) / animation->duration : 1.0;
    if (t < 1.0) {
      value = blend(animation->resolvedFrom, animation->resolvedTo, t);
    } else if (animation->fillModeForwards && !animation->removedOnCompletion) {
      value = animation->resolvedTo;
    }
  }
  return value;
}

std::optional<AnimationValue> Layer::presentationValue(const std::string& keyPath) const {
  return presentationValue(keyPath, Clock::monotonicSeconds());
}

bool Layer::hasRunningAnimation(double now) const {
  return std::any_of(animations_.begin(), animations_.end(), [now](const auto& animation) {
    // Running means within [beginTime, beginTime + duration), so a zero-duration animation never
    // counts as running.
    return now >= animation->beginTime && now < animation->beginTime + animation->duration;
  });
}

void Layer::addAnimation(std::shared_ptr<BasicAnimation> animation, const std::string&) {
  if (!animation) return;
  double now = Clock::monotonicSeconds();
  // The shown value is read before this animation is added. An absent fromValue therefore starts
  // from what is on screen, including a point partway through an earlier animation of the same
  // key.
  auto shown = presentationValue(animation->keyPath(), now);
  auto model = modelValue(animation->keyPath());
  // In this case beginTime is never set and the delegate is never called.
  if (!shown || !model) return;  // not an animatable property of this layer
  animation->beginTime = now;
  animation->resolvedFrom = animation->fromValue ? *animation->fromValue : *shown;
  animation->resolvedTo = animation->toValue ? *animation->toValue : *model;
  // Finished animations that do not hold their value no longer matter.
  std::erase_if(animations_,
                [now](const auto& old) { return old->removedOnCompletion && now >= old->beginTime + old->duration; });
  // Appending last makes this animation override older ones of the same key in presentationValue.
  animations_.push_back(animation);

  auto main = DispatchQueue::main();
  // The lambda's shared_ptr keeps the animation alive until both callbacks run. A delegate that
  // has already gone away is skipped.
  main->async([animation] {
    if (auto delegate = animation->delegate.lock()) delegate->animationDidStart(*animation);
  });
  // The stop is always reported with finished true once the duration has passed, through the main
  // queue's timer.
  main->after(animation->duration, [animation] {
    if (auto delegate = animation->delegate.lock()) delegate->animationDidStop(*animation, true);
  });
}

std::optional<AnimationValue> ShapeLayer::modelValue(const std::string& keyPath) const {
  if (keyPath == "strokeEnd") return strokeEnd;
  if (keyPath == "strokeStart") return strokeStart;
  if (keyPath == "path") return path;
  return std::nullopt;
}

double ShapeLayer::presentedStrokeStart(double now) const {
  // A ShapeLayer always has model values for these keys, so presentationValue is never empty here.
  return std::get<double>(*presentationValue("strokeStart", now));
}

double ShapeLayer::presentedStrokeEnd(double now) const {
  return std::get<double>(*presentationValue("strokeEnd", now));
}

Path ShapeLayer::presentedPath(double now) const { return std::get<Path>(*presentationValue("path", now)); }

}  // namespace platform
