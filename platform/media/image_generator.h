#pragma once
// ImageGenerator: still pictures of a movie at chosen times: the frame on screen at that time
// (the last one whose presentation time is not after it), not merely the nearest keyframe. One
// decoder stays open across calls; moving forward a little decodes on instead of seeking. Asking
// again for the frame last returned, at the same size, answers the same picture without
// converting it again.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/result.h"
#include "platform/media/asset.h"
#include "platform/media/media_time.h"
#include "platform/ui/image.h"

struct AVFrame;

namespace platform {

class ImageGenerator {
 public:
  explicit ImageGenerator(std::shared_ptr<Asset> asset);
  ~ImageGenerator();
  ImageGenerator(const ImageGenerator&) = delete;
  ImageGenerator& operator=(const ImageGenerator&) = delete;

  // Pictures larger than this (after the transform) are scaled down, keeping their shape;
  // zero means no limit.
  Size maximumSize{0, 0};
  bool appliesPreferredTrackTransform = false;
  // Kept for callers that set it; desktop movies carry no separate clean aperture.
  std::string apertureMode = "production";

  // The picture at `time` (pixels at scale 1), or why it cannot be made. `actualTime` receives
  // the presentation time of the frame used. One thread at a time.
  Result<std::shared_ptr<Image>> copyImageAtTime(MediaTime time, MediaTime* actualTime = nullptr);

  // When the frame after the last picture returned is shown (its presentation time), if the
  // decoder has read that far; playback sleeps until then.
  std::optional<MediaTime> nextFrameTime() const;

 private:
  Result<void> decodeAt(MediaTime time);
  Result<std::shared_ptr<Image>> convert(const AVFrame* frame);

  struct Decoder;
  struct Converted;
  std::shared_ptr<Asset> asset_;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<Converted> last_;
};

}  // namespace platform
