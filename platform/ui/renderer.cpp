#include "platform/ui/renderer.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>

#include "platform/foundation/clock.h"

namespace platform {
namespace {

void setColor(cairo_t* cr, const Color& color) {
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

void roundedRect(cairo_t* cr, const Rect& rect, double radius) {
  radius = std::min({radius, rect.width() / 2, rect.height() / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, rect.maxX() - radius, rect.y() + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, rect.maxX() - radius, rect.maxY() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, rect.x() + radius, rect.maxY() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, rect.x() + radius, rect.y() + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void addPolylines(cairo_t* cr, const std::vector<std::vector<Point>>& lines) {
  for (const auto& line : lines) {
    if (line.empty()) continue;
    cairo_move_to(cr, line[0].x, line[0].y);
    for (size_t i = 1; i < line.size(); ++i) cairo_line_to(cr, line[i].x, line[i].y);
  }
}

class CairoCanvas : public Canvas {
 public:
  explicit CairoCanvas(cairo_t* cr) : cr_(cr) {}

  void fillRoundedRect(const Rect& rect, double radius, const Color& color) override {
    if (color.isClear()) return;
    roundedRect(cr_, rect, radius);
    setColor(cr_, color);
    cairo_fill(cr_);
  }

  void strokeRoundedRect(const Rect& rect, double radius, double width, const Color& color) override {
    if (width <= 0 || color.isClear()) return;
    Rect inset{rect.x() + width / 2, rect.y() + width / 2, rect.width() - width, rect.height() - width};
    roundedRect(cr_, inset, std::max(0.0, radius - width / 2));
    setColor(cr_, color);
    cairo_set_line_width(cr_, width);
    cairo_stroke(cr_);
  }

  void drawImage(const Image& image, const Rect& rect) override {
    if (image.pixelWidth() <= 0 || image.pixelHeight() <= 0 || rect.width() <= 0 || rect.height() <= 0) return;
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image.pixelWidth());
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.pixels().data())), CAIRO_FORMAT_ARGB32,
        image.pixelWidth(), image.pixelHeight(), stride);
    cairo_save(cr_);
    cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_clip(cr_);
    cairo_translate(cr_, rect.x(), rect.y());
    cairo_scale(cr_, rect.width() / image.pixelWidth(), rect.height() / image.pixelHeight());
    cairo_set_source_surface(cr_, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(surface);
  }

  PangoLayout* layout(const std::string& text, const Font& font) {
    PangoLayout* layout = pango_cairo_create_layout(cr_);
    PangoFontDescription* description = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
    pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    return layout;
  }

  Size measureText(const std::string& text, const Font& font) override {
    PangoLayout* text_layout = layout(text, font);
    int width = 0, height = 0;
    pango_layout_get_size(text_layout, &width, &height);
    g_object_unref(text_layout);
    return {static_cast<double>(width) / PANGO_SCALE, static_cast<double>(height) / PANGO_SCALE};
  }

  void drawText(const std::string& text, const Font& font, const Color& color, TextAlignment alignment,
                const Rect& rect) override {
    PangoLayout* text_layout = layout(text, font);
    int width = 0, height = 0;
    pango_layout_get_size(text_layout, &width, &height);
    double w = static_cast<double>(width) / PANGO_SCALE, h = static_cast<double>(height) / PANGO_SCALE;
    double x = alignment == TextAlignment::Left     ? rect.x()
               : alignment == TextAlignment::Center ? rect.x() + (rect.width() - w) / 2
                                                    : rect.maxX() - w;
    cairo_save(cr_);
    setColor(cr_, color);
    cairo_move_to(cr_, x, rect.y() + (rect.height() - h) / 2);
    pango_cairo_show_layout(cr_, text_layout);
    cairo_restore(cr_);
    g_object_unref(text_layout);
  }

  void strokePolylines(const std::vector<std::vector<Point>>& lines, double width, const Color& color, LineCap cap,
                       LineJoin join) override {
    if (lines.empty() || width <= 0 || color.isClear()) return;
    cairo_new_path(cr_);
    addPolylines(cr_, lines);
    setColor(cr_, color);
    cairo_set_line_width(cr_, width);
    cairo_set_line_cap(cr_, cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                            : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr_, join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                             : join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                       : CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr_);
  }

  void fillPolylines(const std::vector<std::vector<Point>>& lines, const Color& color) override {
    if (lines.empty() || color.isClear()) return;
    cairo_new_path(cr_);
    addPolylines(cr_, lines);
    setColor(cr_, color);
    cairo_fill(cr_);
  }

 private:
  cairo_t* cr_;
};

void drawLayer(cairo_t* cr, CairoCanvas& canvas, const Layer& layer, double now) {
  if (layer.hidden) return;
  cairo_save(cr);
  cairo_translate(cr, layer.frame.x(), layer.frame.y());
  if (const auto* shape = dynamic_cast<const ShapeLayer*>(&layer)) {
    Path path = shape->presentedPath(now);
    canvas.fillPolylines(path.flatten(), shape->fillColor);
    canvas.strokePolylines(path.trimmed(shape->presentedStrokeStart(now), shape->presentedStrokeEnd(now)),
                           shape->lineWidth, shape->strokeColor, shape->lineCap, shape->lineJoin);
  }
  for (const auto& sublayer : layer.sublayers()) drawLayer(cr, canvas, *sublayer, now);
  cairo_restore(cr);
}

void drawView(cairo_t* cr, CairoCanvas& canvas, View& view, double now) {
  if (view.hidden || view.alpha <= 0) return;
  cairo_save(cr);
  Rect frame = view.frame();
  cairo_translate(cr, frame.x(), frame.y());
  Size scale = view.presentationScale(now);
  if (std::fabs(scale.width) < 1e-6 || std::fabs(scale.height) < 1e-6) {
    cairo_restore(cr);
    return;  // scaled to nothing
  }
  if (scale.width != 1 || scale.height != 1) {
    // Scaled about the view's centre.
    cairo_translate(cr, frame.width() / 2, frame.height() / 2);
    cairo_scale(cr, scale.width, scale.height);
    cairo_translate(cr, -frame.width() / 2, -frame.height() / 2);
  }
  bool group = view.alpha < 1;
  if (group) cairo_push_group(cr);
  if (view.clipsToBounds) {
    roundedRect(cr, view.bounds(), view.cornerRadius);
    cairo_clip(cr);
  }
  canvas.fillRoundedRect(view.bounds(), view.cornerRadius, view.backgroundColor);
  view.drawContent(canvas);
  drawLayer(cr, canvas, view.layer(), now);
  for (const auto& subview : std::vector<std::shared_ptr<View>>(view.subviews())) drawView(cr, canvas, *subview, now);
  canvas.strokeRoundedRect(view.bounds(), view.cornerRadius, view.borderWidth, view.borderColor);
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, view.alpha);
  }
  cairo_restore(cr);
  view.clearNeedsDisplay();
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<Bytes*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

RenderedFrame Renderer::render(View& root, Size size, double scale) {
  root.layoutIfNeeded();
  RenderedFrame frame;
  frame.width = std::max(1, static_cast<int>(std::lround(size.width * scale)));
  frame.height = std::max(1, static_cast<int>(std::lround(size.height * scale)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, frame.width, frame.height);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  CairoCanvas canvas(cr);
  drawView(cr, canvas, root, Clock::monotonicSeconds());
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  frame.pixels.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(&frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(frame.width)], data + y * stride,
                static_cast<size_t>(frame.width) * 4);
  }
  cairo_surface_destroy(surface);
  return frame;
}

Bytes Renderer::encodePng(const RenderedFrame& frame) {
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, frame.width);
  std::vector<unsigned char> data(static_cast<size_t>(stride) * static_cast<size_t>(frame.height));
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(data.data() + y * stride, &frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(frame.width)],
                static_cast<size_t>(frame.width) * 4);
  }
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(data.data(), CAIRO_FORMAT_ARGB32, frame.width, frame.height, stride);
  Bytes png;
  cairo_surface_write_to_png_stream(surface, appendBytes, &png);
  cairo_surface_destroy(surface);
  return png;
}

}  // namespace platform
