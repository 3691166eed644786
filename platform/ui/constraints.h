#pragma once
// Constraints: places a view by rules relative to its superview or a sibling (left, right, top,
// bottom, width, height, offsets, the superview's bottom layout margin). Installed rules are
// applied at every layout pass of the superview, in the order the views were added.
//
//   Constraints(*button).left(Anchor::left(), 30).right(Anchor::right(), -30)
//       .bottom(Anchor::bottomMargin(), -30).height(50).install();

#include <optional>
#include <vector>

#include "platform/ui/view.h"

namespace platform {

enum class Attribute { Left, Right, Top, Bottom, Width, Height, BottomMargin };

struct Anchor {
  const View* view = nullptr;  // null: the superview
  Attribute attribute = Attribute::Left;

  static Anchor left(const View* view = nullptr) { return {view, Attribute::Left}; }
  static Anchor right(const View* view = nullptr) { return {view, Attribute::Right}; }
  static Anchor top(const View* view = nullptr) { return {view, Attribute::Top}; }
  static Anchor bottom(const View* view = nullptr) { return {view, Attribute::Bottom}; }
  static Anchor bottomMargin() { return {nullptr, Attribute::BottomMargin}; }
};

struct ConstraintRule {
  Attribute attribute;
  std::optional<Anchor> anchor;  // none: a constant size
  double constant = 0;
};

class Constraints {
 public:
  explicit Constraints(View& view) : view_(view) {}
  Constraints& left(Anchor anchor, double offset = 0) { return add(Attribute::Left, anchor, offset); }
  Constraints& right(Anchor anchor, double offset = 0) { return add(Attribute::Right, anchor, offset); }
  Constraints& top(Anchor anchor, double offset = 0) { return add(Attribute::Top, anchor, offset); }
  Constraints& bottom(Anchor anchor, double offset = 0) { return add(Attribute::Bottom, anchor, offset); }
  Constraints& width(double points);
  Constraints& height(double points);
  // Stores the rules on the view and applies them at once (and at every later layout pass).
  void install();

  // The frame the rules give `view` inside `superview` now.
  static Rect resolve(const View& view, const std::vector<ConstraintRule>& rules, const View& superview);
  // The bottom layout margin of a superview (points above its bottom edge).
  static constexpr double kLayoutMarginBottom = 8;

 private:
  Constraints& add(Attribute attribute, Anchor anchor, double offset);
  View& view_;
  std::vector<ConstraintRule> rules_;
};

}  // namespace platform
