#pragma once
// CairoCanvas: the Canvas over a Cairo context (text with Pango, DejaVu fonts). Painting draws;
// measuring draws nothing and gathers the device pixels the same calls would touch, which is
// how a window finds the region a changed view covers. Internal to the user-interface layer.

#include <cairo.h>

#include "platform/ui/canvas.h"
#include "platform/ui/pixel_box.h"
#include "platform/ui/renderer.h"

namespace platform {

class CairoCanvas : public Canvas {
 public:
  // Paints into `cr`, whose transformation maps points to `pixelScale` device pixels.
  CairoCanvas(cairo_t* cr, double pixelScale) : cr_(cr), scale_(pixelScale) {}
  // Measures instead: what would be drawn is added to `touched` (device pixels).
  CairoCanvas(cairo_t* cr, double pixelScale, PixelBox* touched) : cr_(cr), scale_(pixelScale), touched_(touched) {}

  double pixelScale() const override { return scale_; }
  void fillRoundedRect(const Rect& rect, double radius, const Color& color) override;
  void strokeRoundedRect(const Rect& rect, double radius, double width, const Color& color) override;
  void drawImage(const Image& image, const Rect& rect) override;
  void drawText(const std::string& text, const Font& font, const Color& color, TextAlignment alignment,
                const Rect& rect) override;
  Size measureText(const std::string& text, const Font& font) override;
  void strokePolylines(const std::vector<std::vector<Point>>& lines, double width, const Color& color, LineCap cap,
                       LineJoin join) override;
  void fillPolylines(const std::vector<std::vector<Point>>& lines, const Color& color) override;

 private:
  // Paints the current path (stroked or filled), or adds its extent when measuring.
  void finishPath(bool stroke);
  // Adds a rectangle in user space to the measured pixels.
  void touch(double x0, double y0, double x1, double y1);

  cairo_t* cr_;
  double scale_;
  PixelBox* touched_ = nullptr;
};

// Adds a rounded rectangle (radius limited to half the shorter side) to the current path.
void addRoundedRect(cairo_t* cr, const Rect& rect, double radius);

// A copy of an ARGB image surface's pixels.
RenderedFrame copyFrame(cairo_surface_t* surface);

}  // namespace platform
