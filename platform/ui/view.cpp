/*
 * Keeps a tree of views in which each parent owns its subviews by shared pointer and each subview
 * points back by raw pointer. Setters mark layout as needed, and layoutIfNeeded walks the tree,
 * applying fillsSuperview and constraints before layoutSubviews and the layout observer. Hit
 * testing and point conversion offset only by frame origins. A view's shown scale comes from its
 * springs, evaluated at a given time.
 */
#include "platform/ui/view.h"

#include <algorithm>

#include "platform/foundation/clock.h"
#include "platform/ui/constraints.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/main_thread_check.h"
#include "platform/ui/spring_animation.h"

namespace platform {

View::View(Rect frame) : frame_(frame), layer_(std::make_shared<Layer>()) {}

View::~View() {
  // Subviews can outlive their parent when held elsewhere, so their back pointers are cleared.
  for (auto& subview : subviews_) subview->superview_ = nullptr;
}

void View::setFrame(Rect frame) {
  // Only a size change needs layout; a move alone only redraws.
  bool resized = !(frame.size == frame_.size);
  frame_ = frame;
  if (resized) setNeedsLayout();
  setNeedsDisplay();
}

void View::addSubview(const std::shared_ptr<View>& view) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!view || view.get() == this) return;
  auto keep = view;  // removing it from its old parent may drop the last reference
  // A view that is already a subview here moves to the end, in front of its siblings.
  view->removeFromSuperview();
  view->superview_ = this;
  subviews_.push_back(keep);
  setNeedsLayout();
}

void View::removeFromSuperview() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!superview_) return;
  auto& siblings = superview_->subviews_;
  // The parent is kept in a local because the erase may release the last reference to this view,
  // after which its members must not be read.
  View* parent = superview_;
  superview_ = nullptr;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; }),
                 siblings.end());
  parent->setNeedsLayout();
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Only the order changes, so layout is not marked.
  std::shared_ptr<View> kept = view;  // `view` may refer into subviews_ itself
  auto found = std::find(subviews_.begin(), subviews_.end(), kept);
  if (found == subviews_.end()) return;
  subviews_.erase(found);
  subviews_.push_back(std::move(kept));
}

View* View::rootView() {
  View* view = this;
  while (view->superview_) view = view->superview_;
  return view;
}

std::shared_ptr<View> View::viewWithTag(int64_t tag) {
  // Depth first: this view, then each subview's tree in order. shared_from_this needs this view to
  // be owned by a shared pointer.
  if (tag_ == tag) return shared_from_this();
  for (auto& subview : subviews_) {
    if (auto found = subview->viewWithTag(tag)) return found;
  }
  return nullptr;
}

bool View::pointInside(Point point) const { return bounds().contains(point); }

std::shared_ptr<View> View::hitTest(Point point) {
  // A hidden, non-interactive or nearly transparent view hides its whole subtree from touches. So
  // does a point outside its bounds, even over a subview that sticks out.
  if (hidden || !userInteractionEnabled || alpha < 0.01 || !pointInside(point)) return nullptr;
  // Later subviews are in front, so they are asked first.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    const auto& subview = *it;
    Point local{point.x - subview->frame_.origin.x, point.y - subview->frame_.origin.y};
    if (auto hit = subview->hitTest(local)) return hit;
  }
  return shared_from_this();
}

Point View::convertPoint(Point point, const View* other) const {
  Point root = point;
  // The loop stops at the view with no superview, so the root's own origin is never added. A null
  // other answers root coordinates.
  for (const View* view = this; view->superview_; view = view->superview_) {
    root.x += view->frame_.origin.x;
    root.y += view->frame_.origin.y;
  }
  return other ? other->convertPointFromRoot(root) : root;
}

Point View::convertPointFromRoot(Point point) const {
  Point local = point;
  for (const View* view = this; view->superview_; view = view->superview_) {
    local.x -= view->frame_.origin.x;
    local.y -= view->frame_.origin.y;
  }
  return local;
}

void View::setNeedsLayout() { needsLayout_ = true; }

void View::layoutIfNeeded() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (needsLayout_) {
    needsLayout_ = false;
    // Iterates a copy, since setFrame, layoutSubviews or the observer may change the list.
    // Constraints, when present, override fillsSuperview.
    for (auto& subview : std::vector<std::shared_ptr<View>>(subviews_)) {
      if (subview->fillsSuperview) subview->setFrame(bounds());
      if (!subview->constraints_.empty())
        subview->setFrame(Constraints::resolve(*subview, subview->constraints_, *this));
    }
    layoutSubviews();
    if (layoutObserver_) layoutObserver_();
  }
  // Subviews are visited even when this view needed no layout, since any of them may need it.
  for (auto& subview : std::vector<std::shared_ptr<View>>(subviews_)) subview->layoutIfNeeded();
}

void View::setConstraintRules(std::vector<ConstraintRule> rules) { constraints_ = std::move(rules); }

void View::addSpringAnimation(std::shared_ptr<SpringAnimation> animation, const std::string& key) {
  if (!animation) return;
  animation->beginTime = Clock::monotonicSeconds();
  // The new spring starts from the scale shown now, so replacing a running one does not jump.
  animation->fromValue = presentationScale(animation->beginTime);
  // A spring under the same key is removed, and the new one goes to the end of the list.
  std::erase_if(springs_, [&](const auto& entry) { return entry.first == key; });
  springs_.emplace_back(key, std::move(animation));
}

std::shared_ptr<SpringAnimation> View::springAnimationForKey(const std::string& key) const {
  for (const auto& [name, animation] : springs_) {
    if (name == key) return animation;
  }
  return nullptr;
}

Size View::presentationScale(double now) const {
  Size shown = scale;
  // Each spring's value overwrites the last, so the spring added last decides. A settled spring
  // still holds its end value, and with no springs the plain scale stands.
  for (const auto& [name, animation] : springs_) shown = animation->valueAt(now);
  return shown;
}

namespace {
bool layerTreeAnimates(const Layer& layer, double now) {
  if (layer.hasRunningAnimation(now)) return true;
  return std::any_of(layer.sublayers().begin(), layer.sublayers().end(),
                     [now](const auto& sublayer) { return layerTreeAnimates(*sublayer, now); });
}
}  // namespace

bool View::hasRunningSpring(double now) const {
  return std::any_of(springs_.begin(), springs_.end(),
                     [now](const auto& entry) { return !entry.second->isSettled(now); });
}

bool View::hasRunningLayerAnimation(double now) const { return layerTreeAnimates(*layer_, now); }

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
  if (!recognizer) return;
  recognizer->attach(this);
  recognizers_.push_back(recognizer);
}

}  // namespace platform
