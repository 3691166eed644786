#pragma once
// SplitView: the split points of the strip (times in seconds, in the order they were cut) and a
// marker image over the track at each. The marker of the point at index i carries the tag
// 1000 + i, so it is found again on every layout pass. When the strip is zoomed, markers stand
// where their times are in the stretch shown, and those outside it are hidden.

#include <vector>

#include "platform/ui/view.h"

class SplitView : public platform::View {
 public:
  explicit SplitView(platform::Rect frame);

  static constexpr int64_t kMarkerTagBase = 1000;

  const std::vector<float>& splitArray() const { return splitArray_; }
  float durationSeconds() const { return durationSeconds_; }
  void setDurationSeconds(float seconds);
  // The stretch of the movie the track shows (the strip zoomed); a span of 0 is the whole movie.
  void setVisibleRange(double start, double span);

  // Appends a point; no limit, no ordering, no duplicate check.
  void addSplit(float seconds);
  // Removes the most recently added point and its marker; nothing when there is none.
  void undo();
  // The points sorted ascending (the stored order is kept).
  std::vector<float> getAllSplits() const;

  void layoutSubviews() override;

 private:
  std::vector<float> splitArray_;
  float durationSeconds_ = 0;
  double visibleStart_ = 0;
  double visibleSpan_ = 0;
};
