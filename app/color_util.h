#pragma once
// The application's accent colour and its clock text for times in seconds.

#include <cstdint>
#include <string>

#include "platform/ui/geometry.h"

class ColorUtil {
 public:
  // Red 1.0, green 0.2, blue 105/255, opaque (single-precision components).
  static platform::Color mainColor();
  // "mm:ss", or "hh:mm:ss" from one hour on; every division truncates.
  static std::string timeFormatted(int64_t seconds);
};
