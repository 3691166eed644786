/*
 * Implements Canvas on Cairo and Pango, in two modes chosen by the constructor. When painting,
 * each call builds a Cairo path or a Pango layout and draws it. When measuring (touched_ is set),
 * the same geometry is built but not drawn. Its device-space extent is widened by a small margin
 * and merged into the caller's PixelBox. The free functions trace rounded rectangles and copy a
 * finished image surface into a RenderedFrame.
 */
#include "platform/ui/cairo_canvas.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>

namespace platform {
namespace {

void setColor(cairo_t* cr, const Color& color) {
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

void addPolylines(cairo_t* cr, const std::vector<std::vector<Point>>& lines) {
  for (const auto& line : lines) {
    // Each polyline starts its own sub-path, so separate lines are never joined; an empty one adds
    // nothing.
    if (line.empty()) continue;
    cairo_move_to(cr, line[0].x, line[0].y);
    for (size_t i = 1; i < line.size(); ++i) cairo_line_to(cr, line[i].x, line[i].y);
  }
}

// Antialiasing and text hinting may reach a pixel beyond the exact extents.
constexpr int kMeasureMarginPixels = 2;

PangoLayout* makeLayout(cairo_t* cr, const std::string& text, const Font& font) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* description = pango_font_description_from_string("DejaVu Sans");
  // Font sizes are in user units, converted to Pango units.
  pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
  pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, description);
  // Pango copies the description into the layout, so it is freed here; the caller must unref the
  // returned layout.
  pango_font_description_free(description);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  return layout;
}

}  // namespace

void addRoundedRect(cairo_t* cr, const Rect& rect, double radius) {
  // For example, a 100 × 30 rectangle asked for radius 20 gets radius 15.
  radius = std::min({radius, rect.width() / 2, rect.height() / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
    return;
  }
  cairo_new_sub_path(cr);
  // The arcs run clockwise from the top-right corner, and each one starts where the edge from the
  // previous one ends.
  cairo_arc(cr, rect.maxX() - radius, rect.y() + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, rect.maxX() - radius, rect.maxY() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, rect.x() + radius, rect.maxY() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, rect.x() + radius, rect.y() + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

RenderedFrame copyFrame(cairo_surface_t* surface) {
  // Flushing makes pending drawing visible in the surface's memory before it is read.
  cairo_surface_flush(surface);
  RenderedFrame frame;
  frame.width = cairo_image_surface_get_width(surface);
  frame.height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  frame.pixels.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
  // Rows are copied one at a time because the surface stride may pad each row beyond width × 4
  // bytes.
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(&frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(frame.width)], data + y * stride,
                static_cast<size_t>(frame.width) * 4);
  }
  return frame;
}

void CairoCanvas::touch(double x0, double y0, double x1, double y1) {
  // All four corners are transformed because a rotation can put any of them at the device-space
  // extremes. For example, at scale 2 the rectangle (10,10)–(20,15) becomes (20,20)–(40,30) before
  // the margin is added.
  double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  for (int i = 0; i < 4; ++i) {
    cairo_user_to_device(cr_, &xs[i], &ys[i]);
    minX = std::min(minX, xs[i]);
    maxX = std::max(maxX, xs[i]);
    minY = std::min(minY, ys[i]);
    maxY = std::max(maxY, ys[i]);
  }
  *touched_ = touched_->united(PixelBox::enclosing(minX, minY, maxX, maxY, kMeasureMarginPixels));
}

void CairoCanvas::finishPath(bool stroke) {
  if (!touched_) {
    stroke ? cairo_stroke(cr_) : cairo_fill(cr_);
    return;
  }
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Stroke extents include the line width, and fill extents cover only the interior.
  stroke ? cairo_stroke_extents(cr_, &x0, &y0, &x1, &y1) : cairo_fill_extents(cr_, &x0, &y0, &x1, &y1);
  // Nothing is drawn, so the path is cleared by hand, as stroke or fill would do; otherwise it
  // would be added to the next shape.
  cairo_new_path(cr_);
  touch(x0, y0, x1, y1);
}

void CairoCanvas::fillRoundedRect(const Rect& rect, double radius, const Color& color) {
  // A clear colour is neither painted nor counted as touched.
  if (color.isClear()) return;
  addRoundedRect(cr_, rect, radius);
  setColor(cr_, color);
  finishPath(false);
}

void CairoCanvas::strokeRoundedRect(const Rect& rect, double radius, double width, const Color& color) {
  if (width <= 0 || color.isClear()) return;
  // The stroke is centred on the path, so insetting by half the width keeps it inside rect.
  // Lowering the radius by the same amount keeps the outer edge at the requested radius. For
  // example, rect (0,0,100,40) with width 2 and radius 10 gives the path (1,1,98,38) with radius
  // 9.
  Rect inset{rect.x() + width / 2, rect.y() + width / 2, rect.width() - width, rect.height() - width};
  addRoundedRect(cr_, inset, std::max(0.0, radius - width / 2));
  setColor(cr_, color);
  cairo_set_line_width(cr_, width);
  finishPath(true);
}

void CairoCanvas::drawImage(const Image& image, const Rect& rect) {
  if (image.pixelWidth() <= 0 || image.pixelHeight() <= 0 || rect.width() <= 0 || rect.height() <= 0) return;
  if (touched_) {
    // When measuring, the destination rectangle is counted without wrapping the image.
    touch(rect.x(), rect.y(), rect.maxX(), rect.maxY());
    return;
  }
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image.pixelWidth());
  // Cairo wraps the image's pixels without copying them, so the image must outlive the surface.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.pixels().data())), CAIRO_FORMAT_ARGB32,
      image.pixelWidth(), image.pixelHeight(), stride);
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
  cairo_clip(cr_);
  cairo_translate(cr_, rect.x(), rect.y());
  // The image pixels are stretched to fill rect; for example, a 200 × 100 pixel image in a 100 ×
  // 50 rect is scaled by 0.5.
  cairo_scale(cr_, rect.width() / image.pixelWidth(), rect.height() / image.pixelHeight());
  cairo_set_source_surface(cr_, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_paint(cr_);
  cairo_restore(cr_);
  cairo_surface_destroy(surface);
}

Size CairoCanvas::measureText(const std::string& text, const Font& font) {
  PangoLayout* layout = makeLayout(cr_, text, font);
  int width = 0, height = 0;
  pango_layout_get_size(layout, &width, &height);
  g_object_unref(layout);
  // The logical size of the layout, converted from Pango units to points.
  return {static_cast<double>(width) / PANGO_SCALE, static_cast<double>(height) / PANGO_SCALE};
}

void CairoCanvas::drawText(const std::string& text, const Font& font, const Color& color, TextAlignment alignment,
                           const Rect& rect) {
  PangoLayout* layout = makeLayout(cr_, text, font);
  int width = 0, height = 0;
  pango_layout_get_size(layout, &width, &height);
  double w = static_cast<double>(width) / PANGO_SCALE, h = static_cast<double>(height) / PANGO_SCALE;
  // For example, a 40-point-wide text centred in a rect at x 0 with width 100 starts at x 30. A
  // text wider than rect overflows on both sides.
  double x = alignment == TextAlignment::Left     ? rect.x()
             : alignment == TextAlignment::Center ? rect.x() + (rect.width() - w) / 2
                                                  : rect.maxX() - w;
  double y = rect.y() + (rect.height() - h) / 2;
  if (touched_) {
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // Ink can reach outside the logical box, for example with glyph overhangs, so the union of
    // both extents is counted.
    touch(x + std::min(ink.x, logical.x), y + std::min(ink.y, logical.y),
          x + std::max(ink.x + ink.width, logical.x + logical.width),
          y + std::max(ink.y + ink.height, logical.y + logical.height));
  } else {
    cairo_save(cr_);
    setColor(cr_, color);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
  }
  g_object_unref(layout);
}

void CairoCanvas::strokePolylines(const std::vector<std::vector<Point>>& lines, double width, const Color& color,
                                  LineCap cap, LineJoin join) {
  if (lines.empty() || width <= 0 || color.isClear()) return;
  // Discards any leftover path so that only these lines are stroked.
  cairo_new_path(cr_);
  addPolylines(cr_, lines);
  setColor(cr_, color);
  cairo_set_line_width(cr_, width);
  // Any cap or join not named here is drawn as butt or miter.
  cairo_set_line_cap(cr_, cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                          : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                   : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr_, join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                           : join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                     : CAIRO_LINE_JOIN_MITER);
  finishPath(true);
}

void CairoCanvas::fillPolylines(const std::vector<std::vector<Point>>& lines, const Color& color) {
  if (lines.empty() || color.isClear()) return;
  cairo_new_path(cr_);
  addPolylines(cr_, lines);
  setColor(cr_, color);
  finishPath(false);
}

}  // namespace platform
