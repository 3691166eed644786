#pragma once
// RetainedRenderer: keeps the last frame of a view tree and repaints only what changed. Each
// update compares every view with how it was last drawn (its appearance, its content's digest,
// its layers as shown at the time, its place in the tree and on screen, setNeedsDisplay), takes
// the pixels a changed, new or removed view covered and covers now, and repaints the whole tree
// clipped to those regions, so the pixels equal a full render's. A window keeps one.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/ui/pixel_box.h"
#include "platform/ui/renderer.h"
#include "platform/ui/view.h"

// Cairo's own names for its types, so users of this header need not see Cairo.
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class RetainedRenderer {
 public:
  // A frame of `points` at `scale` pixels per point.
  RetainedRenderer(Size points, double scale);
  ~RetainedRenderer();
  RetainedRenderer(const RetainedRenderer&) = delete;
  RetainedRenderer& operator=(const RetainedRenderer&) = delete;

  // Lays the tree out and repaints what changed since the last update, as shown at `now`
  // (Clock monotonic seconds), except that a spring keeps the scale last shown until it has
  // moved a visible fraction of a pixel. Answers the repainted boxes; none when nothing changed.
  std::vector<PixelBox> update(View& root, double now);
  // When what is shown will next look different by itself (a layer animation's next frame; a
  // spring once it has moved a visible fraction of a pixel), as of the last update; nothing
  // when nothing moves.
  std::optional<double> nextChange() const { return nextChange_; }
  // The next update repaints everything.
  void invalidate() { everything_ = true; }

  int width() const { return width_; }
  int height() const { return height_; }
  // The frame: premultiplied ARGB rows of `stride()` bytes.
  const uint8_t* pixels() const;
  int stride() const;
  RenderedFrame frame() const;

 private:
  // How a view was last drawn.
  struct Record {
    std::weak_ptr<View> view;  // tells a new view at a freed one's address apart
    bool owned = false;        // whether the view was held by a shared pointer
    uint64_t digest = 0;
    PixelBox ink;      // the pixels its own drawing covers, within the clips above it
    PixelBox subtree;  // the same for it and its subviews
    Size shownScale{1, 1};
    bool springing = false;  // whether a spring moved it then
    uint64_t pass = 0;       // the update that last saw it
  };
  struct Walk;
  class Policy;
  PixelBox visit(View& view, uint64_t context, int index, const PixelBox& clip, Walk& walk);
  PixelBox measure(View& view, double now);
  Size springScale(const View& view, const Record& record, bool known, Size halfSize, Walk& walk);
  PixelBox deviceBox(const Rect& rect);
  void paint(View& root, double now, const std::vector<PixelBox>& damage);

  int width_;
  int height_;
  double scale_;
  cairo_surface_t* surface_;
  cairo_surface_t* scratchSurface_;  // measuring needs a context, not pixels
  cairo_t* scratch_;
  std::unordered_map<const View*, Record> records_;
  uint64_t pass_ = 0;
  bool everything_ = true;
  std::optional<double> nextChange_;
};

}  // namespace platform
