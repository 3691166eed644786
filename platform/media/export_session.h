#pragma once
// ExportSession: writes a time range of a movie into a new QuickTime (or ISO MP4) file by copying
// its compressed packets, without re-encoding. Any container FFmpeg can read is a source.
//
// Cuts are frame-exact: the video starts at the last keyframe whose picture is not after the
// start (so the leading pictures of an open GOP are never needed) and the edit list hides the
// frames before the cut; the frames after the end that B-frame reordering pulls in are hidden by
// the edit's duration, set in the movie box once the file is written. Sound is cut as exactly:
// the audio frame straddling each cut is copied (with a frame or more before it, so its decoder
// is primed) and the audio edit list hides what lies outside the range, to the sample.
// Timestamps are converted from each source stream's time base to the file's, on one timeline
// whose zero is the first picture (the same zero the player and the thumbnails use).
//
// Every sound track is copied with its language, and the subtitles too (text subtitles the file
// type cannot hold as they are become QuickTime text); tracks it cannot hold are left out and
// named (`leftOut()`). A source whose main codecs the file type cannot hold is refused before
// anything is written. A source that ends early or is damaged inside the range gives a shorter
// file that shows only what it holds: `exportedDuration()` is less than asked and `shortfall()`
// says why; a range that holds nothing at all fails (NothingInRange) and leaves no file. One
// write pass; memory stays bounded (packets stream through; at most one group of pictures waits).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/result.h"
#include "platform/media/asset.h"
#include "platform/media/media_time.h"

namespace platform {

inline constexpr const char* kFileTypeQuickTimeMovie = "quicktime-movie";
// ISO MP4, for the codecs QuickTime files cannot hold (VP9, AV1, Opus, ...).
inline constexpr const char* kFileTypeMPEG4 = "mpeg4";

enum class ExportStatus { Unknown = 0, Waiting = 1, Exporting = 2, Completed = 3, Failed = 4, Cancelled = 5 };

// Why an export failed (`Error::code` holds one of these).
enum class ExportErrorCode : int {
  Unknown = -11800,               // writing the file failed
  PresetNotSupported = -11822,    // only the pass-through preset copies
  CannotWrite = -11823,           // no output file, one that exists, or a folder that refuses it
  FileTypeNotSupported = -11828,  // neither a QuickTime movie nor an MP4 file
  SourceUnreadable = -11829,      // not a movie, or nothing to copy
  CodecsNotCopyable = -11838,     // the file type cannot hold the source's codecs
  NothingInRange = -11841,        // the range is empty or holds nothing
  Shortened = -11849,             // (a shortfall) the clip shows less than asked
};

using ExportError = Error;

class ExportSession : public std::enable_shared_from_this<ExportSession> {
 public:
  ExportSession(std::shared_ptr<Asset> asset, std::string presetName);

  std::string outputURL;
  std::string outputFileType = kFileTypeQuickTimeMovie;
  // The part to export; an invalid duration means to the end.
  MediaTimeRange timeRange{MediaTime::zero(), MediaTime{}};

  // The file types the source's streams can be copied into, QuickTime first; why not when none
  // can hold them. As the asset found them when it opened the movie: reads and writes nothing.
  Result<std::vector<std::string>> supportedFileTypes() const;
  // ".mov" or ".mp4".
  static std::string fileExtension(const std::string& fileType);

  // Runs the export on the exports' background queue (one at a time, in the order asked);
  // `completion` runs on that background thread when it has ended (completed, failed or
  // cancelled). Any thread may call; the settings above must not
  // change once the export has begun.
  void exportAsynchronously(std::function<void()> completion);
  // The same, on the calling thread.
  void exportSynchronously();
  // Any thread: the export stops at its next packet and removes what it wrote.
  void cancelExport() { cancelled_ = true; }

  // Any thread, at any time (the status is atomic; the results are guarded by the session's lock).
  ExportStatus status() const { return status_; }
  std::optional<ExportError> error() const;
  const std::string& presetName() const { return preset_; }

  // After completion: how long the file plays, and, when that is less than the range asked for
  // because the source ends early or is damaged, why.
  MediaTime exportedDuration() const;
  std::optional<ExportError> shortfall() const;
  // Once the source was read: the source's tracks the file leaves out (a subtitle track of
  // pictures, a second picture track, a sound codec the file type cannot hold), one sentence
  // each ("subtitle track 1 (eng, hdmv_pgs_subtitle): a QuickTime movie cannot hold ...").
  std::vector<std::string> leftOut() const;

 private:
  // The export in its phases, on the thread that runs it.
  void run();
  Result<void> checkRequest() const;
  Result<std::pair<int64_t, int64_t>> rangeMicroseconds() const;
  Result<bool> copy();
  Result<bool> copyOnce(bool fromTop);
  static constexpr int kMisframed = 1;  // an internal code: copyOnce(false) must be made again
  void fail(const Error& error);

  std::shared_ptr<Asset> asset_;
  std::string preset_;
  std::atomic<ExportStatus> status_{ExportStatus::Unknown};
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  std::optional<ExportError> error_;
  std::optional<ExportError> shortfall_;
  std::vector<std::string> leftOut_;
  MediaTime exported_;
};

}  // namespace platform
