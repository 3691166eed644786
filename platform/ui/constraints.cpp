/*
 * Turns a view's constraint rules into a frame. resolve folds the rules into at most one value per
 * edge or size on each axis, anchorValue reads each anchor off the superview's bounds or a
 * sibling's frame, and solve fills whatever the rules leave open from the view's current frame.
 * The builder methods only append rules; install hands them to the view and applies them once.
 */
#include "platform/ui/constraints.h"

namespace platform {
namespace {

// An anchor with no view, or naming the superview itself, is measured in the superview's own
// space, so left and top are 0. A sibling's values come from its frame, where BottomMargin reads
// as plain bottom.
double anchorValue(const Anchor& anchor, const View& superview) {
  if (!anchor.view || anchor.view == &superview) {
    Rect bounds = superview.bounds();
    switch (anchor.attribute) {
      case Attribute::Left:
        return 0;
      case Attribute::Right:
        return bounds.width();
      case Attribute::Top:
        return 0;
      case Attribute::Bottom:
        return bounds.height();
      case Attribute::Width:
        return bounds.width();
      case Attribute::Height:
        return bounds.height();
      case Attribute::BottomMargin:
        return bounds.height() - Constraints::kLayoutMarginBottom;
    }
  }
  Rect frame = anchor.view->frame();
  switch (anchor.attribute) {
    case Attribute::Left:
      return frame.x();
    case Attribute::Right:
      return frame.maxX();
    case Attribute::Top:
      return frame.y();
    case Attribute::Bottom:
    case Attribute::BottomMargin:
      return frame.maxY();
    case Attribute::Width:
      return frame.width();
    case Attribute::Height:
      return frame.height();
  }
  return 0;
}

// One axis: start, end and size, any of them given; the view's current values fill the gaps.
void solve(std::optional<double> start, std::optional<double> end, std::optional<double> size, double& origin,
           double& length) {
  // When both edges are given, any size is ignored: left 30 and right 345 give origin 30 and
  // length 315. With only an end, the given or current size is subtracted from it to place the
  // origin.
  if (start && end) {
    origin = *start;
    length = *end - *start;
  } else if (start) {
    origin = *start;
    if (size) length = *size;
  } else if (end) {
    if (size) length = *size;
    origin = *end - length;
  } else if (size) {
    length = *size;
  }
}

}  // namespace

Constraints& Constraints::add(Attribute attribute, Anchor anchor, double offset) {
  rules_.push_back({attribute, anchor, offset});
  return *this;
}

Constraints& Constraints::width(double points) {
  rules_.push_back({Attribute::Width, std::nullopt, points});
  return *this;
}

Constraints& Constraints::height(double points) {
  rules_.push_back({Attribute::Height, std::nullopt, points});
  return *this;
}

Rect Constraints::resolve(const View& view, const std::vector<ConstraintRule>& rules, const View& superview) {
  std::optional<double> left, right, width, top, bottom, height;
  for (const auto& rule : rules) {
    // Anchored rules add the constant as an offset, and the last rule for an attribute wins.
    // Example: with a superview 800 high, bottomMargin with -30 gives 800 - 8 - 30 = 762, and a
    // height of 50 then puts the top at 712.
    double value = rule.anchor ? anchorValue(*rule.anchor, superview) + rule.constant : rule.constant;
    switch (rule.attribute) {
      case Attribute::Left:
        left = value;
        break;
      case Attribute::Right:
        right = value;
        break;
      case Attribute::Width:
        width = value;
        break;
      case Attribute::Top:
        top = value;
        break;
      case Attribute::Bottom:
      case Attribute::BottomMargin:
        bottom = value;
        break;
      case Attribute::Height:
        height = value;
        break;
    }
  }
  Rect frame = view.frame();
  solve(left, right, width, frame.origin.x, frame.size.width);
  solve(top, bottom, height, frame.origin.y, frame.size.height);
  return frame;
}

// Without a superview the rules are only stored on the view, and the frame is left as it is.
void Constraints::install() {
  view_.setConstraintRules(rules_);
  if (auto* superview = view_.superview()) {
    view_.setFrame(resolve(view_, rules_, *superview));
    superview->setNeedsLayout();
  }
}

}  // namespace platform
