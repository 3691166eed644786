/*
 * Draws a play/pause button as four stroked shape layers: two vertical bars, a triangle and a
 * half-circle arc, all sized from the width and stroked at a fifth of it. setupUI shows either the
 * triangle or the bars through strokeEnd alone. setButtonState runs a morph by scheduling phases
 * on the main queue, and each delayed callback holds the button weakly and does nothing once it is
 * gone. Going to state 1 starts the transform at once and the line phase at 0.5 s; going to state
 * 0 starts the line phase at once and the transform at 0.3 s. Named, delegated stroke animations
 * report back through animationDidStart and animationDidStop, which switch line caps.
 */
#include "app/zov_av_play_button.h"

#include <sys/types.h>

#include <cmath>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/log.h"

using platform::BasicAnimation;
using platform::LineCap;
using platform::Path;
using platform::Point;
using platform::ShapeLayer;

namespace {
// The path animation's length: the single-precision 0.15 widened, as the morph is timed with it.
const double kPathStepDuration = static_cast<double>(0.15f);
}  // namespace

// The state is stored before setupUI runs, because setupUI reads it to choose the starting
// picture.
ZOvAvPlayButton::ZOvAvPlayButton(platform::Rect frame, uint64_t state) : Button(frame), buttonState_(state) {
  setupUI();
}

std::shared_ptr<ShapeLayer> ZOvAvPlayButton::setupLayer(Path path, LineCap cap) {
  auto layer = std::make_shared<ShapeLayer>();
  layer->path = std::move(path);
  layer->lineCap = cap;
  layer->strokeColor = platform::Color::white(1.0);
  layer->fillColor = platform::Color::clear();
  // The line width is read once here, at 20% of the width the button has at creation.
  layer->lineWidth = lineWidth();
  layer->lineJoin = platform::LineJoin::Round;
  this->layer().addSublayer(layer);
  return layer;
}

void ZOvAvPlayButton::setupUI() {
  // All geometry uses the width for both axes, so the drawing assumes a square: with width 50, the
  // bars stand at x 10 and 40 and run from y 0 to 50.
  double x = bounds().width();
  bool paused = buttonState_ == 1;

  Path left;
  left.moveTo({0.2 * x, 0});
  left.lineTo({0.2 * x, x});
  leftLineLayer_ = setupLayer(left, LineCap::Round);
  // Only strokeEnd decides what shows: 1 draws the whole path, 0 draws nothing.
  leftLineLayer_->strokeEnd = paused ? 1 : 0;

  Path right;
  // Drawn from the bottom up, the opposite way to the left bar, so its stroke grows upward.
  right.moveTo({0.8 * x, x});
  right.lineTo({0.8 * x, 0});
  rightLineLayer_ = setupLayer(right, LineCap::Round);
  rightLineLayer_->strokeEnd = paused ? 1 : 0;

  // Starts and ends 0.2x down the left edge. The stroke climbs to the top-left corner, runs to the
  // tip at (x, 0.5x), goes down to (0.2x, x) and comes back up.
  Path triangle;
  triangle.moveTo({0.2 * x, 0.2 * x});
  triangle.lineTo({0.2 * x, 0});
  triangle.lineTo({x, 0.5 * x});
  triangle.lineTo({0.2 * x, x});
  triangle.lineTo({0.2 * x, 0.2 * x});
  triangleLayer_ = setupLayer(triangle, LineCap::Round);
  triangleLayer_->strokeEnd = paused ? 0 : 1;

  // Half a circle under the bars, from the right bar's foot round to the left one's.
  Path arc;
  arc.moveTo({0.8 * x, 0.8 * x});
  // Centre (0.5x, 0.8x) with radius 0.3x spans from x 0.8x to 0.2x, exactly between the two bars.
  arc.addArc({0.5 * x, 0.8 * x}, 0.3 * x, 0, M_PI, true);
  arcLayer_ = setupLayer(arc, LineCap::Butt);
  // The arc always starts hidden, in either state.
  arcLayer_->strokeEnd = 0;
}

void ZOvAvPlayButton::setButtonState(uint64_t state) {
  // A call made during a morph is dropped entirely, with its state.
  if (isAnimating_) return;
  platform::logf(platform::LogLevel::Debug, "%zi", static_cast<ssize_t>(state));
  buttonState_ = state;
  isAnimating_ = true;
  // Only 0 and 1 start phases; any other value is still stored and still locks the button for
  // kMorphDuration.
  if (state == 1) {
    inverseTransformAnimation();
    later(0.5, &ZOvAvPlayButton::inverseLineAnimation);
  } else if (state == 0) {
    positiveLineAnimation();
    later(0.3, &ZOvAvPlayButton::positiveTransformAnimation);
  }
  std::weak_ptr<View> weakSelf = weak_from_this();
  // The lock is released by a timer, not by the animations ending. Both paths end near 0.8 s: 0.5
  // + 0.15 + 0.15 for state 1, and 0.3 + 0.5 for state 0.
  platform::DispatchQueue::main()->after(kMorphDuration, [weakSelf] {
    if (auto self = std::static_pointer_cast<ZOvAvPlayButton>(weakSelf.lock())) self->isAnimating_ = false;
  });
}

// Taking a member-function pointer lets every delayed phase go through this one weak-capturing
// helper.
void ZOvAvPlayButton::later(double delay, void (ZOvAvPlayButton::*step)()) {
  std::weak_ptr<View> weakSelf = weak_from_this();
  platform::DispatchQueue::main()->after(delay, [weakSelf, step] {
    if (auto self = std::static_pointer_cast<ZOvAvPlayButton>(weakSelf.lock())) ((*self).*step)();
  });
}

// Triangle out, left bar in, the arc carries the stroke over to the right bar.
void ZOvAvPlayButton::inverseTransformAnimation() {
  // The triangle's animation is named and delegated so the cap callbacks fire; the left bar's is
  // neither.
  strokeEndAnimation(1, 0, *triangleLayer_, kTriangleAnimationName, 0.5, true);
  strokeEndAnimation(0, 1, *leftLineLayer_, nullptr, 0.25, false);
  std::weak_ptr<View> weakSelf = weak_from_this();
  // Timeline from this call: the triangle goes out over 0.5 s and the left bar comes in over 0.25
  // s. At 0.25 s the arc's start moves from 1 to 0. At 0.375 s the right bar comes in and the
  // arc's end goes back to 0, both over 0.125 s, ending at 0.5 s.
  platform::DispatchQueue::main()->after(0.25, [weakSelf] {
    if (auto self = std::static_pointer_cast<ZOvAvPlayButton>(weakSelf.lock())) self->arcStartAnimation(1, 0);
  });
  platform::DispatchQueue::main()->after(0.375, [weakSelf] {
    auto self = std::static_pointer_cast<ZOvAvPlayButton>(weakSelf.lock());
    if (!self) return;
    self->strokeEndAnimation(0, 1, *self->rightLineLayer_, kRightLineAnimationName, 0.125, true);
    self->strokeEndAnimation(1, 0, *self->arcLayer_, nullptr, 0.125, false);
  });
}

// The bars dip and come back to full length.
void ZOvAvPlayButton::inverseLineAnimation() { barSteps({0.2, 0}, {0.2, 1}, {0.8, 1}, {0.8, 0}); }

// The bars shorten towards the middle.
void ZOvAvPlayButton::positiveLineAnimation() { barSteps({0.2, 0.2}, {0.2, 0.8}, {0.8, 0.8}, {0.8, 0.2}); }

void ZOvAvPlayButton::barSteps(Point leftFrom, Point leftTo, Point rightFrom, Point rightTo) {
  // Whichever phase calls this, both bars first dip to the same fixed lines: the left from 0.4x to
  // x, the right from 0.8x up to -0.2x, above the top edge.
  pathStep(*leftLineLayer_, {0.2, 0.4}, {0.2, 1});
  pathStep(*rightLineLayer_, {0.8, 0.8}, {0.8, -0.2});
  std::weak_ptr<View> weakSelf = weak_from_this();
  // [=] copies weakSelf and the four points into the callback, so they outlive this call.
  platform::DispatchQueue::main()->after(kPathStepDuration, [=] {
    auto self = std::static_pointer_cast<ZOvAvPlayButton>(weakSelf.lock());
    if (!self) return;
    self->pathStep(*self->leftLineLayer_, leftFrom, leftTo);
    self->pathStep(*self->rightLineLayer_, rightFrom, rightTo);
  });
}

// Triangle in, right bar out through the arc, then the left bar out.
void ZOvAvPlayButton::positiveTransformAnimation() {
  strokeEndAnimation(0, 1, *triangleLayer_, kTriangleAnimationName, 0.5, true);
  strokeEndAnimation(1, 0, *rightLineLayer_, kRightLineAnimationName, 0.125, true);
  strokeEndAnimation(0, 1, *arcLayer_, nullptr, 0.125, false);
  std::weak_ptr<View> weakSelf = weak_from_this();
  // Timeline from this call, which itself starts 0.3 s after setButtonState: the triangle comes in
  // over 0.5 s while the right bar goes out and the arc comes in over 0.125 s. At 0.125 s the
  // arc's start goes from 0 to 1, and at 0.25 s the left bar goes out over 0.25 s.
  platform::DispatchQueue::main()->after(0.125, [weakSelf] {
    if (auto self = std::static_pointer_cast<ZOvAvPlayButton>(weakSelf.lock())) self->arcStartAnimation(0, 1);
  });
  platform::DispatchQueue::main()->after(0.25, [weakSelf] {
    auto self = std::static_pointer_cast<ZOvAvPlayButton>(weakSelf.lock());
    if (self) self->strokeEndAnimation(1, 0, *self->leftLineLayer_, nullptr, 0.25, false);
  });
}

std::shared_ptr<BasicAnimation> ZOvAvPlayButton::strokeEndAnimation(double from, double to, ShapeLayer& layer,
                                                                    const char* name, double duration, bool delegated) {
  auto animation = std::make_shared<BasicAnimation>("strokeEnd");
  animation->duration = duration;
  animation->fromValue = from;
  animation->toValue = to;
  animation->fillModeForwards = true;
  animation->removedOnCompletion = false;
  if (name) animation->setValue(name, "animationName");
  // The cast finds the AnimationDelegate base of this same object, which needs the button to be
  // owned by a shared_ptr.
  if (delegated) animation->delegate = std::dynamic_pointer_cast<AnimationDelegate>(shared_from_this());
  layer.addAnimation(animation);
  return animation;
}

// A fixed 0.125 s; the arc is the only layer whose start is animated.
void ZOvAvPlayButton::arcStartAnimation(double from, double to) {
  auto animation = std::make_shared<BasicAnimation>("strokeStart");
  animation->duration = 0.125;
  animation->fromValue = from;
  animation->toValue = to;
  animation->fillModeForwards = true;
  animation->removedOnCompletion = false;
  arcLayer_->addAnimation(animation);
}

std::shared_ptr<BasicAnimation> ZOvAvPlayButton::pathAnimationWithDuration(double seconds) {
  auto animation = std::make_shared<BasicAnimation>("path");
  animation->duration = seconds;
  animation->fillModeForwards = true;
  animation->removedOnCompletion = false;
  return animation;
}

void ZOvAvPlayButton::pathStep(ShapeLayer& layer, Point a, Point b) {
  double x = bounds().width();
  Path path;
  path.moveTo({a.x * x, a.y * x});
  path.lineTo({b.x * x, b.y * x});
  // The path animation carries no from or to values; the new path set here is the only destination
  // it is given.
  layer.path = path;
  layer.addAnimation(pathAnimationWithDuration(kPathStepDuration));
}

void ZOvAvPlayButton::animationDidStart(BasicAnimation& animation) {
  auto name = animation.valueForKey("animationName");
  if (!name.is_string()) return;
  // Only named animations change caps: a cap is rounded while its stroke runs, and
  // animationDidStop squares it afterwards.
  if (name == kTriangleAnimationName) triangleLayer_->lineCap = LineCap::Round;
  if (name == kRightLineAnimationName) rightLineLayer_->lineCap = LineCap::Round;
}

void ZOvAvPlayButton::animationDidStop(BasicAnimation& animation, bool finished) {
  (void)finished;
  auto name = animation.valueForKey("animationName");
  if (!name.is_string()) return;
  if (name == kTriangleAnimationName) triangleLayer_->lineCap = LineCap::Butt;
  // The right bar's cap goes back to butt only when the state is 0, so after a morph to 1 it stays
  // round.
  if (name == kRightLineAnimationName && buttonState_ == 0) rightLineLayer_->lineCap = LineCap::Butt;
}
