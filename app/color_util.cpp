/*
 * Supplies the accent colour and formats whole seconds as clock text.
 */
#include "app/color_util.h"

#include <cstdio>

platform::Color ColorUtil::mainColor() {
  // The components are given as floats and then widened, so green is the float nearest 0.2 rather
  // than the double 0.2.
  return {1.0, static_cast<double>(0.2f), static_cast<double>(105.0f / 255.0f), 1.0};
}

std::string ColorUtil::timeFormatted(int64_t seconds) {
  auto hours = static_cast<int32_t>(seconds / 3600);
  auto minutes = static_cast<int32_t>((seconds / 60) % 60);
  // For example, 3725 s gives "01:02:05" and 125 s gives "02:05".
  auto rest = static_cast<int32_t>(seconds % 60);
  char text[32];
  if (hours >= 1) {
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", hours, minutes, rest);
  } else {
    std::snprintf(text, sizeof(text), "%02d:%02d", minutes, rest);
  }
  return text;
}
