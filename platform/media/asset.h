#pragma once
// Asset: what a movie file holds: its duration, its video and audio tracks, the video's natural
// size and preferred transform (rotation), and the export presets it can go through. A file that
// cannot be opened reads as an asset of zero duration with no tracks and no presets.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/result.h"
#include "platform/media/media_time.h"
#include "platform/ui/geometry.h"

namespace platform {

inline constexpr const char* kExportPresetPassthrough = "Passthrough";
inline constexpr const char* kExportPresetMediumQuality = "MediumQuality";

// a b c d tx ty, mapping the stored picture to the shown one (points are row vectors).
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
  bool operator==(const AffineTransform&) const = default;
};

class Asset {
 public:
  // `preciseTiming`: measure the duration from the packets themselves, not the file's header.
  static std::shared_ptr<Asset> assetWithURL(const std::string& path, bool preciseTiming = false);

  const std::string& path() const { return path_; }
  bool isReadable() const { return readable_; }
  // Why the file is not a readable movie, in a few words for people ("the file does not
  // exist", "it is not a movie (its format is unknown)"); empty when it is readable.
  const std::string& failureReason() const { return failureReason_; }
  MediaTime duration() const { return duration_; }
  bool hasVideo() const { return hasVideo_; }
  bool hasAudio() const { return hasAudio_; }
  // The stored picture size, in pixels (before the transform).
  Size naturalSize() const { return naturalSize_; }
  AffineTransform preferredTransform() const { return transform_; }
  // The picture's frame rate (frames a second, its usual one when it varies); 0 when unknown or
  // without a picture.
  double nominalFrameRate() const { return frameRate_; }
  // Clockwise rotation the transform applies: 0, 90, 180 or 270.
  int rotationDegrees() const { return rotation_; }
  std::vector<std::string> compatiblePresets() const;
  // The file types its picture and sound can be copied into unchanged (QuickTime movie first),
  // or, in a few words, why neither can hold them; found once, when the movie is opened.
  const std::vector<std::string>& passthroughFileTypes() const { return fileTypes_; }
  const std::string& passthroughRefusal() const { return fileTypesRefusal_; }
  // Whether the movie's file is still there and readable now (it may have gone since it was
  // opened), without reading it again; why not, in a few words.
  Result<void> checkFile() const;
  // Where the movie's time zero (its first picture, or first sound without one) lies on the
  // file's own clock, in microseconds: the media layer places every stream by it.
  int64_t timeZeroInFile() const { return timeZeroMicros_; }
  // How far the first picture lies after the file's start time (the earliest time of any of its
  // streams, where ffmpeg's and mpv's times begin), in seconds: 0 for most files, a few tenths of
  // a second where the sound begins before the picture (MPEG-TS, MPEG-PS).
  double startOffset() const { return startOffset_; }

  explicit Asset(std::string path);

 private:
  void load(bool preciseTiming);

  std::string path_;
  bool readable_ = false;
  std::string failureReason_;
  MediaTime duration_ = MediaTime::zero();
  bool hasVideo_ = false;
  bool hasAudio_ = false;
  Size naturalSize_;
  AffineTransform transform_;
  int rotation_ = 0;
  double frameRate_ = 0;
  int64_t timeZeroMicros_ = 0;
  double startOffset_ = 0;
  std::vector<std::string> fileTypes_;
  std::string fileTypesRefusal_;
};

}  // namespace platform
