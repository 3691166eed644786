/*
 * Draws a view tree into a fresh Cairo image surface in a single pass and copies its pixels out. A
 * frame is encoded as PNG by copying it back into a Cairo surface.
 */
#include "platform/ui/renderer.h"

#include <cairo.h>

#include <cmath>
#include <cstring>

#include "platform/foundation/clock.h"
#include "platform/ui/view_painter.h"

namespace platform {
namespace {

// Appends each chunk of the PNG stream to the Bytes passed as closure, and always reports success.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<Bytes*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

RenderedFrame Renderer::render(View& root, Size size, double scale) {
  root.layoutIfNeeded();
  // Points times scale, rounded, and at least one pixel: 100.4 points at scale 2 give 201 pixels,
  // and a zero size gives 1.
  int width = std::max(1, static_cast<int>(std::lround(size.width * scale)));
  int height = std::max(1, static_cast<int>(std::lround(size.height * scale)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  // From here on, drawing coordinates are in points.
  cairo_scale(cr, scale, scale);
  CairoCanvas canvas(cr, scale);
  paintView(cr, canvas, root, Clock::monotonicSeconds());
  // The context is released before the surface's pixels are copied out.
  cairo_destroy(cr);
  RenderedFrame frame = copyFrame(surface);
  cairo_surface_destroy(surface);
  return frame;
}

Bytes Renderer::encodePng(const RenderedFrame& frame) {
  // Cairo's row stride can exceed width * 4, while frame.pixels packs its rows tightly, so each
  // row is copied to its own stride offset.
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
