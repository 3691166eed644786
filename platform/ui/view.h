#pragma once
// View: a rectangle of the user interface with subviews in order (later ones on top), a backing
// layer for extra layers, appearance (background, corner radius and clipping, border, alpha,
// hidden), hit testing, a layout pass and gesture recognisers. Frames are in the superview's
// points; bounds start at (0, 0). Views are shared objects: make them with View::make<T>(...).
// Threads: the main thread only (changes to the tree assert it in debug builds); work on other
// threads hands its results over with DispatchQueue::main()->async.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/digest.h"
#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"

namespace platform {

class GestureRecognizer;
class SpringAnimation;
struct ConstraintRule;

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  virtual ~View();

  template <typename T, typename... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
  }

  Rect frame() const { return frame_; }
  void setFrame(Rect frame);
  Rect bounds() const { return {0, 0, frame_.size.width, frame_.size.height}; }

  void addSubview(const std::shared_ptr<View>& view);
  void removeFromSuperview();
  void bringSubviewToFront(const std::shared_ptr<View>& view);
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }
  // The outermost ancestor (the window's root view).
  View* rootView();

  int64_t tag() const { return tag_; }
  void setTag(int64_t tag) { tag_ = tag; }
  // This view or the first descendant (depth first, in order) with the tag.
  std::shared_ptr<View> viewWithTag(int64_t tag);

  Color backgroundColor = Color::clear();
  double cornerRadius = 0;
  bool clipsToBounds = false;
  double borderWidth = 0;
  Color borderColor = Color::black();
  double alpha = 1;
  bool hidden = false;
  bool userInteractionEnabled = true;

  // Layers drawn over the view's background and content, under its subviews.
  Layer& layer() { return *layer_; }

  // The deepest visible, interactive view containing the point (in this view's coordinates).
  virtual std::shared_ptr<View> hitTest(Point point);
  virtual bool pointInside(Point point) const;
  // A point of this view in the coordinates of `other` (null: the root view).
  Point convertPoint(Point point, const View* other) const;
  Point convertPointFromRoot(Point point) const;

  void setNeedsLayout();
  void layoutIfNeeded();
  bool needsLayout() const { return needsLayout_; }
  virtual void layoutSubviews() {}
  // A view that always has its superview's size, placed at its origin (a controller's view in its
  // window or navigation container): resized by the superview's layout pass.
  bool fillsSuperview = false;
  // Runs after each layout pass of this view (its owner, a controller, lays its views out there).
  void setLayoutObserver(std::function<void()> observer) { layoutObserver_ = std::move(observer); }

  // Asks for the view to be drawn again. Changes to the appearance above, to layers and to what
  // digestContent covers are found without it; it is for state kept elsewhere.
  void setNeedsDisplay() { needsDisplay_ = true; }
  bool needsDisplay() const { return needsDisplay_; }
  void clearNeedsDisplay() { needsDisplay_ = false; }

  // Content drawn by the view itself (text, images), in its own coordinates.
  virtual void drawContent(Canvas& canvas) { (void)canvas; }
  // Feeds everything drawContent depends on into `digest`; a window redraws the view when the
  // digest changes. A view that draws content must override both.
  virtual void digestContent(Digest& digest) const { (void)digest; }

  // Scale about the view's centre (1, 1 by default) and springs that animate it.
  Size scale{1, 1};
  void addSpringAnimation(std::shared_ptr<SpringAnimation> animation, const std::string& key);
  std::shared_ptr<SpringAnimation> springAnimationForKey(const std::string& key) const;
  Size presentationScale(double now) const;
  // Whether a spring of this view, or an animation of its layers, still moves at `now`.
  bool hasRunningSpring(double now) const;
  bool hasRunningLayerAnimation(double now) const;

  // Placement rules (see Constraints), applied when the superview lays out.
  void setConstraintRules(std::vector<ConstraintRule> rules);
  const std::vector<ConstraintRule>& constraintRules() const { return constraints_; }

  void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

  // Touches delivered to the view the touch began in (points in root coordinates).
  virtual void touchBegan(Point rootPoint) { (void)rootPoint; }
  virtual void touchMoved(Point rootPoint) { (void)rootPoint; }
  virtual void touchEnded(Point rootPoint) { (void)rootPoint; }
  virtual void touchCancelled() {}

 private:
  Rect frame_;
  View* superview_ = nullptr;
  std::vector<std::shared_ptr<View>> subviews_;
  std::shared_ptr<Layer> layer_;
  int64_t tag_ = 0;
  bool needsLayout_ = true;
  std::function<void()> layoutObserver_;
  bool needsDisplay_ = true;
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
  std::vector<std::pair<std::string, std::shared_ptr<SpringAnimation>>> springs_;
  std::vector<ConstraintRule> constraints_;
};

}  // namespace platform
