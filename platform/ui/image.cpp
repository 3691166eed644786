/*
 * Decodes PNG data through cairo into an Image that owns a packed copy of 32-bit ARGB pixels, with
 * no row padding. File loading and memory loading both pass their cairo surface to fromSurface,
 * which takes ownership and destroys the surface on every path. Each constructed Image draws a
 * fresh identity from a process-wide atomic counter.
 */
#include "platform/ui/image.h"

#include <cairo.h>

#include <atomic>
#include <cstring>

#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"

namespace platform {
namespace {

std::shared_ptr<Image> fromSurface(cairo_surface_t* surface, double scale) {
  // A failed load comes back as a surface in an error status. That surface is freed here and the
  // caller gets nullptr.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_t* argb = surface;
  // Surfaces in any other format are painted onto a new ARGB32 surface of the same size, and the
  // original is freed after the copy.
  if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface),
                                      cairo_image_surface_get_height(surface));
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // Flushing first means pending drawing is in memory before the raw data is read.
  cairo_surface_flush(argb);
  int width = cairo_image_surface_get_width(argb), height = cairo_image_surface_get_height(argb);
  int stride = cairo_image_surface_get_stride(argb);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  const unsigned char* data = cairo_image_surface_get_data(argb);
  for (int y = 0; y < height; ++y) {
    // Rows are copied one at a time because cairo's stride may be wider than width*4. For example,
    // width 3 copies 12 bytes from each stride-spaced row.
    std::memcpy(&pixels[static_cast<size_t>(y) * static_cast<size_t>(width)], data + y * stride,
                static_cast<size_t>(width) * 4);
  }
  cairo_surface_destroy(argb);
  return std::make_shared<Image>(width, height, scale, std::move(pixels));
}

struct PngReader {
  const std::vector<uint8_t>* data;
  size_t offset = 0;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // A read that would pass the end of the buffer fails the whole decode, and fromSurface then
  // returns nullptr.
  if (reader->offset + length > reader->data->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, reader->data->data() + reader->offset, length);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

namespace {
std::atomic<uint64_t> g_nextIdentity{1};
}  // namespace

Image::Image(int pixelWidth, int pixelHeight, double scale, std::vector<uint32_t> pixels)
    : identity_(g_nextIdentity.fetch_add(1, std::memory_order_relaxed)),
      width_(pixelWidth),
      height_(pixelHeight),
      scale_(scale > 0 ? scale : 1),
      pixels_(std::move(pixels)) {}

std::shared_ptr<Image> Image::fromPngFile(const std::string& path, double scale) {
  return fromSurface(cairo_image_surface_create_from_png(path.c_str()), scale);
}

std::shared_ptr<Image> Image::fromPngData(const std::vector<uint8_t>& png, double scale) {
  PngReader reader{&png};
  return fromSurface(cairo_image_surface_create_from_png_stream(readPng, &reader), scale);
}

std::shared_ptr<Image> Image::named(const std::string& name) {
  auto& bundle = Bundle::mainBundle();
  // The @2x resource is tried first. If it is missing or fails to decode, the plain resource is
  // tried next.
  if (auto path = bundle.pathForResource(name + "@2x", "png")) {
    if (auto image = fromPngFile(path->string(), 2)) return image;
  }
  if (auto path = bundle.pathForResource(name, "png")) {
    if (auto image = fromPngFile(path->string(), 1)) return image;
  }
  logf(LogLevel::Warning, "image \"%s\" is missing or unreadable; drawn as empty", name.c_str());
  return nullptr;
}

std::shared_ptr<Image> Image::withScale(double scale) const {
  // The new Image gets a copy of the pixel vector and a new identity.
  return std::make_shared<Image>(width_, height_, scale, pixels_);
}

}  // namespace platform
