#include "platform/media/export_session.h"

#include <algorithm>
#include <filesystem>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/log.h"
#include "platform/media/clip_copy.h"
#include "platform/media/export_streams.h"
#include "platform/media/media_log.h"
#include "platform/media/movie_source.h"

namespace platform {

ExportSession::ExportSession(std::shared_ptr<Asset> asset, std::string presetName)
    : asset_(std::move(asset)), preset_(std::move(presetName)) {
  routeMediaLibraryLog();
}

std::optional<ExportError> ExportSession::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::optional<ExportError> ExportSession::shortfall() const {
  std::lock_guard lock(mutex_);
  return shortfall_;
}

std::vector<std::string> ExportSession::leftOut() const {
  std::lock_guard lock(mutex_);
  return leftOut_;
}

MediaTime ExportSession::exportedDuration() const {
  std::lock_guard lock(mutex_);
  return exported_;
}

void ExportSession::fail(const Error& error) {
  {
    std::lock_guard lock(mutex_);
    error_ = error;
  }
  status_ = ExportStatus::Failed;
  logf(LogLevel::Debug, "export to %s failed: %s", outputURL.c_str(), error.localizedDescription.c_str());
}

void ExportSession::exportAsynchronously(std::function<void()> completion) {
  status_ = ExportStatus::Waiting;
  auto self = shared_from_this();
  // Exports run one after another on one thread of their own: a file's copy goes as fast alone
  // as beside another, and one thread keeps one set of memory pools however many clips are made.
  static const auto queue = DispatchQueue::serial("platform.media.export");
  queue->async([self, completion = std::move(completion)] {
    self->run();
    if (completion) completion();
  });
}

void ExportSession::exportSynchronously() { run(); }

std::string ExportSession::fileExtension(const std::string& fileType) {
  return fileType == kFileTypeMPEG4 ? ".mp4" : ".mov";
}

Result<std::vector<std::string>> ExportSession::supportedFileTypes() const {
  // As found when the asset opened the movie (the export itself opens it again).
  if (!asset_ || !asset_->isReadable()) return Failure("it cannot be read as a movie");
  if (asset_->passthroughFileTypes().empty()) return Failure(asset_->passthroughRefusal());
  return asset_->passthroughFileTypes();
}

Result<void> ExportSession::checkRequest() const {
  auto refuse = [](ExportErrorCode code, std::string reason) {
    return Failure(std::move(reason), static_cast<int>(code));
  };
  if (preset_ != kExportPresetPassthrough) {
    return refuse(ExportErrorCode::PresetNotSupported, "the preset " + preset_ + " is not supported");
  }
  if (!muxerName(outputFileType)) {
    return refuse(ExportErrorCode::FileTypeNotSupported, "only QuickTime movies and MP4 files can be written");
  }
  if (outputURL.empty()) return refuse(ExportErrorCode::CannotWrite, "no output file was given");
  if (!asset_ || !asset_->isReadable()) {
    return refuse(ExportErrorCode::SourceUnreadable, "the source cannot be read as a movie");
  }
  std::error_code exists;
  if (std::filesystem::exists(outputURL, exists)) {
    return refuse(ExportErrorCode::CannotWrite, "the output file already exists");
  }
  return {};
}

// The range asked for in microseconds of the movie's timeline, whose zero is the first picture.
Result<std::pair<int64_t, int64_t>> ExportSession::rangeMicroseconds() const {
  auto micros = [](MediaTime time) {
    return av_rescale_q(time.value, AVRational{1, std::max(1, time.timescale)}, kMicroseconds);
  };
  int64_t total = micros(asset_->duration());
  int64_t startUs = timeRange.start.isValid() ? micros(timeRange.start) : 0;
  int64_t endUs = timeRange.duration.isValid() ? startUs + micros(timeRange.duration) : total;
  endUs = std::min(endUs, total);
  if (startUs < 0 || endUs - startUs <= 0) {
    return Failure("the time range is empty or lies beyond the end of the movie",
                   static_cast<int>(ExportErrorCode::NothingInRange));
  }
  return std::pair{startUs, endUs};
}

// Opens, maps the streams, writes the header, copies the packets, finishes: false when cancelled.
// The ClipCopy removes a file it began and did not finish as it goes.
Result<bool> ExportSession::copy() {
  auto copied = copyOnce(false);
  // The sound came in wrong pieces after the seek: again, reading from the file's top.
  if (!copied && copied.error().code == kMisframed) copied = copyOnce(true);
  return copied;
}

Result<bool> ExportSession::copyOnce(bool fromTop) {
  ClipCopy clip(asset_->path(), outputURL, outputFileType);
  if (fromTop) clip.readFromTop();
  if (auto opened = clip.openSource(); !opened) return opened.error();
  {
    std::lock_guard lock(mutex_);
    leftOut_ = clip.leftOut();
  }
  // The range is checked once the source is known to open and to fit the file type.
  auto range = rangeMicroseconds();
  if (!range) return range.error();
  if (auto mapped = clip.mapStreams(range->first, range->second); !mapped) return mapped.error();
  if (auto header = clip.writeHeader(); !header) return header.error();
  auto copied = clip.copyPackets(cancelled_);
  if (!copied && clip.misframed() && !fromTop) return Failure(copied.reason(), kMisframed);
  if (!copied || !*copied) return copied;
  if (auto finished = clip.finish(); !finished) return finished.error();
  if (auto shortfall = clip.shortfall()) {
    logf(LogLevel::Debug, "export to %s is short: %s", outputURL.c_str(), shortfall->localizedDescription.c_str());
  }
  std::lock_guard lock(mutex_);
  exported_ = clip.exportedDuration();
  shortfall_ = clip.shortfall();
  return true;
}

void ExportSession::run() {
  status_ = ExportStatus::Exporting;
  if (auto valid = checkRequest(); !valid) return fail(valid.error());
  auto copied = copy();
  if (!copied) return fail(copied.error());
  status_ = *copied ? ExportStatus::Completed : ExportStatus::Cancelled;
}

}  // namespace platform
