#pragma once
// ZOvAvPlayButton: a play/pause button drawn with four stroked shape layers that morphs between
// a play triangle (state 0) and two pause bars (state 1) over 0.8 s. While a morph runs, further
// state changes are ignored. The button is the delegate of its own named stroke animations,
// which round or square off the line caps as the strokes start and stop.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/layer.h"

class ZOvAvPlayButton : public platform::Button, public platform::AnimationDelegate {
 public:
  ZOvAvPlayButton(platform::Rect frame, uint64_t state);

  static constexpr double kMorphDuration = 0.8;
  static constexpr const char* kTriangleAnimationName = "TriangleAnimationName";
  static constexpr const char* kRightLineAnimationName = "RightLineAnimationName";

  uint64_t buttonState() const { return buttonState_; }
  // Starts the morph to `state` (ignored while one runs).
  void setButtonState(uint64_t state);
  bool isAnimating() const { return isAnimating_; }
  double lineWidth() const { return bounds().width() * 0.2; }

  platform::ShapeLayer& leftLineLayer() { return *leftLineLayer_; }
  platform::ShapeLayer& rightLineLayer() { return *rightLineLayer_; }
  platform::ShapeLayer& triangleLayer() { return *triangleLayer_; }
  platform::ShapeLayer& arcLayer() { return *arcLayer_; }

  void animationDidStart(platform::BasicAnimation& animation) override;
  void animationDidStop(platform::BasicAnimation& animation, bool finished) override;

 private:
  void setupUI();
  std::shared_ptr<platform::ShapeLayer> setupLayer(platform::Path path, platform::LineCap cap);

  // The four phases of the morph.
  void positiveLineAnimation();
  void inverseLineAnimation();
  void positiveTransformAnimation();
  void inverseTransformAnimation();
  // Both line phases: the bars dip at once, then move to the given lines 0.15 s later.
  void barSteps(platform::Point leftFrom, platform::Point leftTo, platform::Point rightFrom, platform::Point rightTo);

  std::shared_ptr<platform::BasicAnimation> strokeEndAnimation(double from, double to, platform::ShapeLayer& layer,
                                                               const char* name, double duration, bool delegated);
  void arcStartAnimation(double from, double to);
  static std::shared_ptr<platform::BasicAnimation> pathAnimationWithDuration(double seconds);
  // Sets the layer's path to the line from `a` to `b` (in units of the width) and animates there.
  void pathStep(platform::ShapeLayer& layer, platform::Point a, platform::Point b);
  // Runs `step` on the main queue after `delay` seconds, while the button lives.
  void later(double delay, void (ZOvAvPlayButton::*step)());

  uint64_t buttonState_;
  bool isAnimating_ = false;
  std::shared_ptr<platform::ShapeLayer> leftLineLayer_;
  std::shared_ptr<platform::ShapeLayer> rightLineLayer_;
  std::shared_ptr<platform::ShapeLayer> triangleLayer_;
  std::shared_ptr<platform::ShapeLayer> arcLayer_;
};
