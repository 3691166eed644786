#pragma once
// Renderer: draws a view tree (backgrounds, rounded clips, borders, content, shape layers as
// shown at the current Clock time, subviews) into pixels at a scale.

#include <cstdint>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/view.h"

namespace platform {

struct RenderedFrame {
  int width = 0;                 // pixels
  int height = 0;                // pixels
  std::vector<uint32_t> pixels;  // premultiplied ARGB, row by row
  uint32_t pixel(int x, int y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

class Renderer {
 public:
  // Lays out the tree, then draws it (`size` in points).
  static RenderedFrame render(View& root, Size size, double scale);
  static Bytes encodePng(const RenderedFrame& frame);
};

}  // namespace platform
