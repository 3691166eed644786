/*
 * Rounds seconds to the nearest tick; a bad timescale or non-finite seconds gives an invalid time.
 */
#include "platform/media/media_time.h"

#include <cmath>

namespace platform {

MediaTime MediaTime::withSeconds(double seconds, int32_t timescale) {
  if (timescale <= 0 || !std::isfinite(seconds)) return {};
  return {static_cast<int64_t>(std::llround(seconds * timescale)), timescale};
}

}  // namespace platform
