#pragma once
// Media times: a count of ticks at a timescale (ticks per second), as media files keep them.

#include <cstdint>

namespace platform {

struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;  // 0: invalid

  static MediaTime make(int64_t value, int32_t timescale) { return {value, timescale}; }
  // The nearest tick count to `seconds` at `timescale`.
  static MediaTime withSeconds(double seconds, int32_t timescale);
  static MediaTime zero() { return {0, 1}; }
  bool isValid() const { return timescale > 0; }
  double seconds() const { return isValid() ? static_cast<double>(value) / timescale : 0.0; }
};

struct MediaTimeRange {
  MediaTime start;
  MediaTime duration;
  double endSeconds() const { return start.seconds() + duration.seconds(); }
};

}  // namespace platform
