#pragma once
// Painting a view tree with Cairo: each view's background, content, layers (as shown at `now`),
// subviews and border, inside its rounded clip, at its alpha and scale. The full renderer paints
// every view as shown at `now`; the retained renderer passes a policy that skips subtrees outside
// the damaged region and holds springs at the scale it last showed. Internal to the user-interface
// layer.

#include <cairo.h>

#include "platform/ui/cairo_canvas.h"
#include "platform/ui/view.h"

namespace platform {

// Moves `cr` from the superview's coordinates into the view's (its origin, then `scale` about
// its centre). False when the view is scaled to nothing and draws nothing.
bool enterView(cairo_t* cr, const View& view, Size scale);

class PaintPolicy {
 public:
  virtual ~PaintPolicy() = default;
  // Whether the view and its subviews need painting.
  virtual bool paints(const View& view) const = 0;
  // The scale the view is painted at.
  virtual Size scaleOf(const View& view, double now) const = 0;
};

// Paints `view` and its subviews; `cr` is in the superview's coordinates. Without a policy every
// view is painted at its scale as shown at `now`.
void paintView(cairo_t* cr, CairoCanvas& canvas, View& view, double now, const PaintPolicy* policy = nullptr);

// Paints (or measures, with a measuring canvas) a layer tree; `cr` is in the owning view's coordinates.
void paintLayer(cairo_t* cr, CairoCanvas& canvas, const Layer& layer, double now);

}  // namespace platform
