#pragma once
// PixelBox: a rectangle of whole device pixels (left and top inclusive, right and bottom
// exclusive), for damaged regions of a window.

#include <algorithm>
#include <cmath>

namespace platform {

struct PixelBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  bool empty() const { return right <= left || bottom <= top; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  long long area() const { return empty() ? 0 : static_cast<long long>(width()) * height(); }
  bool operator==(const PixelBox&) const = default;

  // The smallest box holding both (an empty box adds nothing).
  PixelBox united(const PixelBox& other) const {
    if (empty()) return other;
    if (other.empty()) return *this;
    return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
            std::max(bottom, other.bottom)};
  }
  PixelBox intersected(const PixelBox& other) const {
    PixelBox box{std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                 std::min(bottom, other.bottom)};
    return box.empty() ? PixelBox{} : box;
  }
  bool intersects(const PixelBox& other) const { return !intersected(other).empty(); }

  // The whole pixels touched by the area from (x0, y0) to (x1, y1), grown by `margin` pixels.
  static PixelBox enclosing(double x0, double y0, double x1, double y1, int margin = 0) {
    if (!(x1 > x0) || !(y1 > y0)) return {};
    auto clampToInt = [](double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); };
    return {clampToInt(std::floor(x0)) - margin, clampToInt(std::floor(y0)) - margin,
            clampToInt(std::ceil(x1)) + margin, clampToInt(std::ceil(y1)) + margin};
  }
};

}  // namespace platform
