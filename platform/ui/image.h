#pragma once
// Image: pixels (premultiplied ARGB, 32 bits each) with a scale; its size in points is the pixel
// size divided by the scale. Loaded from PNG files or resources of the main bundle.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace platform {

class Image {
 public:
  Image(int pixelWidth, int pixelHeight, double scale, std::vector<uint32_t> pixels);

  // The resource "<name>@2x.png" (scale 2) or "<name>.png" of the main bundle; nothing (logged)
  // when missing or unreadable.
  static std::shared_ptr<Image> named(const std::string& name);
  static std::shared_ptr<Image> fromPngFile(const std::string& path, double scale = 1);
  static std::shared_ptr<Image> fromPngData(const std::vector<uint8_t>& png, double scale = 1);

  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }
  double scale() const { return scale_; }
  Size size() const { return {width_ / scale_, height_ / scale_}; }
  const std::vector<uint32_t>& pixels() const { return pixels_; }
  // The same pixels at another scale.
  std::shared_ptr<Image> withScale(double scale) const;
  // A number no other image of the process carries (images never change, so drawing caches
  // tell them apart by it even when one is freed and another takes its place).
  uint64_t identity() const { return identity_; }

 private:
  uint64_t identity_;
  int width_;
  int height_;
  double scale_;
  std::vector<uint32_t> pixels_;
};

}  // namespace platform
