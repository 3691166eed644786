#pragma once
// Layers and their animations. A Layer holds sublayers; a ShapeLayer strokes and fills a path,
// drawing only the part between strokeStart and strokeEnd. A BasicAnimation moves one property
// ("strokeEnd", "strokeStart" or "path") over a duration, linearly (the default pacing of basic
// animations). What a layer shows at any moment, its presentation value, is computable from the
// model value and its animations, so tests can ask what is on screen at a chosen virtual time.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/geometry.h"
#include "platform/ui/path.h"

namespace platform {

class BasicAnimation;

class AnimationDelegate {
 public:
  virtual ~AnimationDelegate() = default;
  virtual void animationDidStart(BasicAnimation&) {}
  virtual void animationDidStop(BasicAnimation&, bool finished) { (void)finished; }
};

using AnimationValue = std::variant<double, Path>;

class BasicAnimation {
 public:
  explicit BasicAnimation(std::string keyPath) : keyPath_(std::move(keyPath)) {}

  const std::string& keyPath() const { return keyPath_; }
  double duration = 0.25;
  std::optional<AnimationValue> fromValue;  // absent: from what is shown when it is added
  std::optional<AnimationValue> toValue;    // absent: to the model value
  bool fillModeForwards = false;
  bool removedOnCompletion = true;
  std::weak_ptr<AnimationDelegate> delegate;

  // Key-value slots carried by the animation (e.g. "animationName").
  void setValue(const Value& value, const std::string& key) { values_[key] = value; }
  Value valueForKey(const std::string& key) const;

  // Set when added to a layer.
  double beginTime = 0;
  AnimationValue resolvedFrom = 0.0;
  AnimationValue resolvedTo = 0.0;

 private:
  std::string keyPath_;
  std::map<std::string, Value> values_;
};

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  virtual ~Layer() = default;

  Rect frame;
  bool hidden = false;

  void addSublayer(std::shared_ptr<Layer> layer);
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }

  // Starts the animation now (Clock time). Its delegate hears of the start on the next main-queue
  // pass and of the stop when its duration has passed.
  void addAnimation(std::shared_ptr<BasicAnimation> animation, const std::string& key = "");
  const std::vector<std::shared_ptr<BasicAnimation>>& animations() const { return animations_; }
  bool hasRunningAnimation(double now) const;

  // The model value of an animatable property, and what is shown at `now` (Clock monotonic time).
  virtual std::optional<AnimationValue> modelValue(const std::string& keyPath) const;
  std::optional<AnimationValue> presentationValue(const std::string& keyPath, double now) const;
  std::optional<AnimationValue> presentationValue(const std::string& keyPath) const;

 private:
  std::vector<std::shared_ptr<Layer>> sublayers_;
  std::vector<std::shared_ptr<BasicAnimation>> animations_;
};

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

class ShapeLayer : public Layer {
 public:
  Path path;
  Color strokeColor = Color::black();
  Color fillColor = Color::black();
  double lineWidth = 1;
  LineCap lineCap = LineCap::Butt;
  LineJoin lineJoin = LineJoin::Miter;
  double strokeStart = 0;
  double strokeEnd = 1;

  std::optional<AnimationValue> modelValue(const std::string& keyPath) const override;

  double presentedStrokeStart(double now) const;
  double presentedStrokeEnd(double now) const;
  Path presentedPath(double now) const;
};

}  // namespace platform
