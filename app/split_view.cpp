/*
 * Keeps split times in the order added, places one tagged marker image per split across the bounds
 * or the zoomed stretch, and returns them sorted. A marker's tag is kMarkerTagBase plus its
 * split's index, which is how undo finds the newest one.
 */
#include "app/split_view.h"

#include <algorithm>

#include "platform/foundation/log.h"
#include "platform/ui/controls.h"

SplitView::SplitView(platform::Rect frame) : View(frame) {}

void SplitView::setDurationSeconds(float seconds) {
  durationSeconds_ = seconds;
  platform::logf(platform::LogLevel::Debug, "_durationSeconds--------:%.2f", static_cast<double>(seconds));
  setNeedsDisplay();
}

void SplitView::setVisibleRange(double start, double span) {
  visibleStart_ = start;
  visibleSpan_ = span;
  setNeedsLayout();
}

void SplitView::addSplit(float seconds) {
  splitArray_.push_back(seconds);
  setNeedsLayout();
}

void SplitView::undo() {
  if (splitArray_.empty()) return;
  auto index = static_cast<int64_t>(splitArray_.size()) - 1;
  // Only this view's own markers: a marker tag must not match some deeper view.
  for (const auto& subview : subviews()) {
    if (subview->tag() == kMarkerTagBase + index) {
      subview->removeFromSuperview();
      break;
    }
  }
  splitArray_.pop_back();
  setNeedsLayout();
}

std::vector<float> SplitView::getAllSplits() const {
  std::vector<float> sorted = splitArray_;
  // A sorted copy, so splitArray_ keeps the order of adding that undo's pop_back relies on.
  std::stable_sort(sorted.begin(), sorted.end());
  return sorted;
}

void SplitView::layoutSubviews() {
  View::layoutSubviews();
  if (durationSeconds_ <= 0) return;
  for (size_t i = 0; i < splitArray_.size(); ++i) {
    int64_t tag = kMarkerTagBase + static_cast<int64_t>(i);
    std::shared_ptr<View> marker;
    for (const auto& subview : subviews()) {
      if (subview->tag() == tag) marker = subview;
    }
    // Markers are created only here, so a new split gets its marker on the next layout pass.
    if (!marker) {
      marker = View::make<platform::ImageView>(platform::Image::named("split"));
      marker->setTag(tag);
      addSubview(marker);
    }
    // Split 30 s of 120 s on 400 points: 0.25 × 400 − 1 = 99. Zoomed to start 20, span 20: at =
    // 0.5, x = 199; a split at 50 gives at = 1.5 and is hidden.
    double x = static_cast<double>(splitArray_[i] / durationSeconds_) * bounds().width() - 1;
    if (visibleSpan_ > 0) {
      double at = (static_cast<double>(splitArray_[i]) - visibleStart_) / visibleSpan_;
      marker->hidden = at < 0 || at > 1;
      x = at * bounds().width() - 1;
    } else {
      marker->hidden = false;
    }
    marker->setFrame({x, 0, 5, bounds().height()});
  }
}
