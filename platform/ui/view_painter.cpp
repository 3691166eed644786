/*
 * Paints view and layer trees with Cairo, each call saving the context state on entry and
 * restoring it on exit, so a subview starts from its superview's coordinates. paintView enters the
 * view's coordinates through enterView, paints background, own content, layers, subviews and
 * border in that order, and composites the result at the view's alpha. paintLayer translates by
 * each layer's frame and recurses through sublayers.
 */
#include "platform/ui/view_painter.h"

#include <cmath>
#include <memory>
#include <vector>

namespace platform {

bool enterView(cairo_t* cr, const View& view, Size scale) {
  Rect frame = view.frame();
  // The translation comes before the zero-scale check, so a caller that gets false must still
  // restore the context.
  cairo_translate(cr, frame.x(), frame.y());
  if (std::fabs(scale.width) < 1e-6 || std::fabs(scale.height) < 1e-6) return false;
  if (scale.width != 1 || scale.height != 1) {
    // Scaled about the view's centre.
    cairo_translate(cr, frame.width() / 2, frame.height() / 2);
    cairo_scale(cr, scale.width, scale.height);
    cairo_translate(cr, -frame.width() / 2, -frame.height() / 2);
  }
  return true;
}

void paintLayer(cairo_t* cr, CairoCanvas& canvas, const Layer& layer, double now) {
  if (layer.hidden) return;
  cairo_save(cr);
  cairo_translate(cr, layer.frame.x(), layer.frame.y());
  if (const auto* shape = dynamic_cast<const ShapeLayer*>(&layer)) {
    Path path = shape->presentedPath(now);
    canvas.fillPolylines(path.flatten(), shape->fillColor);
    canvas.strokePolylines(path.trimmed(shape->presentedStrokeStart(now), shape->presentedStrokeEnd(now)),
                           shape->lineWidth, shape->strokeColor, shape->lineCap, shape->lineJoin);
  }
  for (const auto& sublayer : layer.sublayers()) paintLayer(cr, canvas, *sublayer, now);
  cairo_restore(cr);
}

void paintView(cairo_t* cr, CairoCanvas& canvas, View& view, double now, const PaintPolicy* policy) {
  if (view.hidden || view.alpha <= 0) return;
  if (policy && !policy->paints(view)) return;
  cairo_save(cr);
  if (!enterView(cr, view, policy ? policy->scaleOf(view, now) : view.presentationScale(now))) {
    cairo_restore(cr);
    return;
  }
  // Views with alpha below 1 are painted into a group and composited once at that alpha, so
  // overlapping subviews do not show through one another.
  bool group = view.alpha < 1;
  if (group) cairo_push_group(cr);
  // The clip is set before anything is painted, so background, content, layers, subviews and
  // border all stay inside the rounded bounds.
  if (view.clipsToBounds) {
    addRoundedRect(cr, view.bounds(), view.cornerRadius);
    cairo_clip(cr);
  }
  canvas.fillRoundedRect(view.bounds(), view.cornerRadius, view.backgroundColor);
  view.drawContent(canvas);
  paintLayer(cr, canvas, view.layer(), now);
  for (const auto& subview : std::vector<std::shared_ptr<View>>(view.subviews())) {
    paintView(cr, canvas, *subview, now, policy);
  }
  // The border is stroked after the subviews, so it lies over them.
  canvas.strokeRoundedRect(view.bounds(), view.cornerRadius, view.borderWidth, view.borderColor);
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, view.alpha);
  }
  cairo_restore(cr);
}

}  // namespace platform
