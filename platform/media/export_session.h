#pragma once
// ExportSession: writes a time range of a movie into a new QuickTime file by copying its
// compressed packets, without re-encoding. Cuts are frame-exact: the segment starts at the
// keyframe before its start time and an edit list hides the frames before the cut and any frames
// after its end that B-frame reordering pulls in, so a player shows exactly the frames inside the
// range. Audio packets go to the segment that holds their start time. One write pass; memory
// stays bounded (packets stream through).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/media/asset.h"
#include "platform/media/media_time.h"

namespace platform {

inline constexpr const char* kFileTypeQuickTimeMovie = "quicktime-movie";

enum class ExportStatus { Unknown = 0, Waiting = 1, Exporting = 2, Completed = 3, Failed = 4, Cancelled = 5 };

using ExportError = Error;

class ExportSession : public std::enable_shared_from_this<ExportSession> {
 public:
  ExportSession(std::shared_ptr<Asset> asset, std::string presetName);

  std::string outputURL;
  std::string outputFileType = kFileTypeQuickTimeMovie;
  // The part to export; an invalid duration means to the end.
  MediaTimeRange timeRange{MediaTime::zero(), MediaTime{}};

  // Runs the export on a background queue; `completion` runs on that background thread when it
  // has ended (completed, failed or cancelled).
  void exportAsynchronously(std::function<void()> completion);
  // The same, on the calling thread.
  void exportSynchronously();
  void cancelExport() { cancelled_ = true; }

  ExportStatus status() const { return status_; }
  std::optional<ExportError> error() const;
  const std::string& presetName() const { return preset_; }

 private:
  void run();
  void fail(int code, const std::string& description);

  std::shared_ptr<Asset> asset_;
  std::string preset_;
  std::atomic<ExportStatus> status_{ExportStatus::Unknown};
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  std::optional<ExportError> error_;
};

}  // namespace platform
