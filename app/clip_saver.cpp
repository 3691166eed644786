/*
 * Runs one save. start() hands exportSegments to a background queue, which checks the asset, picks
 * a file type and then exports each stretch between neighbouring boundaries, blocking on a
 * semaphore until that export completes. After construction, report_ is changed and the callbacks
 * run only in blocks posted to the main queue. The completion that brings the finished count to
 * the number of clips posts finish(), which undoes a cancelled save and calls onFinished. Across
 * threads, only cancelled_ (atomic) and session_ (under sessionMutex_) are shared.
 */
#include "app/clip_saver.h"

#include <algorithm>
#include <filesystem>

#include "app/localized.h"
#include "app/video.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/log.h"
#include "platform/foundation/sandbox.h"
#include "platform/media/photo_album.h"

using platform::DispatchQueue;
using platform::logf;
using platform::LogLevel;

std::shared_ptr<ClipSaver> ClipSaver::make(std::string url, std::shared_ptr<platform::Asset> asset,
                                           std::vector<double> boundaries) {
  return std::shared_ptr<ClipSaver>(new ClipSaver(std::move(url), std::move(asset), std::move(boundaries)));
}

ClipSaver::ClipSaver(std::string url, std::shared_ptr<platform::Asset> asset, std::vector<double> boundaries)
    : url_(std::move(url)), asset_(std::move(asset)), boundaries_(std::move(boundaries)) {
  // n boundaries bound n−1 clips; for example {0, 3.5, 7} gives 2.
  report_.segments = static_cast<int>(boundaries_.size()) - 1;
}

void ClipSaver::start() {
  auto self = shared_from_this();
  // The block holds a shared pointer, so the saver outlives the caller's reference until the
  // background work ends.
  DispatchQueue::global()->async([self] { self->exportSegments(); });
}

void ClipSaver::cancel() {
  cancelled_ = true;
  // The flag is set first, so a session published after this point is cancelled at once; the
  // session already running is stopped here.
  if (auto session = exportSession()) session->cancelExport();
}

std::shared_ptr<platform::ExportSession> ClipSaver::exportSession() const {
  std::lock_guard lock(sessionMutex_);
  return session_;
}

std::string ClipSaver::clipLabel(size_t clip) const {
  std::string label = formatInteger(localized("ClipNumber"), static_cast<int64_t>(clip + 1));
  // Clip numbers count from 1, and the name in brackets is added only when the clip has an end
  // boundary.
  if (clip + 1 < boundaries_.size()) {
    label += " (" + Video::clipName(url_, boundaries_[clip], boundaries_[clip + 1], boundaries_.back()) + ")";
  }
  return label;
}

void ClipSaver::saveToAlbum(const std::string& path, const std::string& name, size_t clip,
                            const std::string& shortfall) {
  // The result carries either the album path or, when empty, the reason the move failed.
  auto saved = platform::PhotoAlbum::moveVideoAtPath(path, name);
  if (saved) {
    report_.albumPaths.push_back(saved->string());
    if (!shortfall.empty()) report_.problems.push_back(clipLabel(clip) + " " + localized("IsShort") + " " + shortfall);
  } else {
    std::error_code removed;
    std::filesystem::remove(path, removed);  // nothing stays behind in the temporary folder
    report_.problems.push_back(clipLabel(clip) + " " + localized("NotSaved") + " " + saved.reason());
  }
}

void ClipSaver::finish() {
  if (cancelled_) {
    // What this save made goes again: a cancelled save leaves nothing.
    for (const auto& path : report_.albumPaths) {
      std::error_code removed;
      std::filesystem::remove(path, removed);
    }
    report_.albumPaths.clear();
    report_.problems.clear();
    // The problems are dropped too, so a cancelled save reports only that it was cancelled.
    report_.cancelled = true;
  }
  for (const auto& problem : report_.problems) logf(LogLevel::Debug, "save: %s", problem.c_str());
  // finished is set before onFinished runs, so the callback already sees a complete report.
  report_.finished = true;
  if (onFinished) onFinished();
}

void ClipSaver::exportSegments() {
  // Every block posted below captures self, so the saver lives until the last one has run.
  auto self = shared_from_this();
  // Nothing can be cut: every clip fails for the same reason, said once.
  auto refuse = [self](const std::string& reason) {
    logf(LogLevel::Debug, "Export failed: %s", reason.c_str());
    DispatchQueue::main()->async([self, reason] {
      self->report_.problems.push_back(reason);
      self->finish();
    });
  };
  // The movie's file as it is now (it may have gone since it was opened).
  if (auto file = asset_->checkFile(); !file) return refuse(localized("CannotRead") + " " + file.reason());
  auto presets = asset_->compatiblePresets();
  // Without the medium-quality preset among the compatible ones, the whole save is refused with a
  // single problem.
  if (std::find(presets.begin(), presets.end(), platform::kExportPresetMediumQuality) == presets.end()) {
    return refuse(localized("NoPicture"));
  }
  // The file type the streams can be copied into (QuickTime, else MP4), decided before anything
  // is written.
  auto types = platform::ExportSession(asset_, platform::kExportPresetPassthrough).supportedFileTypes();
  if (!types) return refuse(localized("CannotCut") + " " + types.reason());
  std::string fileType = types->front();

  // This counter is shared by the completion handlers. With n = 3 boundaries, the second
  // completion brings it to 2 = n − 1 and posts finish().
  auto finished = std::make_shared<std::atomic<size_t>>(0);
  size_t n = boundaries_.size();
  std::filesystem::path folder = platform::Sandbox::temporaryDirectory();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // A microsecond timescale turns 3.5 s into 3,500,000 units.
  int32_t timescale = 1000000;

  for (size_t k = 0; k + 1 < n; ++k) {
    // A fresh semaphore is made for each clip and waited on at the end of the loop, so clips
    // export one after another and session_ names the one running.
    auto semaphore = std::make_shared<platform::DispatchSemaphore>(0);
    auto session = std::make_shared<platform::ExportSession>(asset_, platform::kExportPresetPassthrough);
    // Posted to the main queue before the export begins; after a cancel, no further clip is
    // announced.
    DispatchQueue::main()->async([self, k, n] {
      if (self->onClipStarted && !self->cancelled_) self->onClipStarted(k, n - 1);
    });

    double start = boundaries_[k], end = boundaries_[k + 1];
    // Written under a temporary name (marked with this process), named when it moves to the album.
    std::string name =
        Video::clipName(url_, start, end, boundaries_.back()) + platform::ExportSession::fileExtension(fileType);
    std::filesystem::path output = platform::temporaryNameFor(folder / name);
    // Any file already at this temporary path is removed first, so the export starts on an empty
    // path.
    std::filesystem::remove(output, ignored);
    session->outputURL = output.string();
    session->outputFileType = fileType;

    logf(LogLevel::Debug, "index-----------:%ld", static_cast<long>(k));
    logf(LogLevel::Debug, "start-----:%g", start);
    logf(LogLevel::Debug, "endNumber-----:%g", end);
    // The range is a start and a duration, not an end: the clip from 3.5 to 7.0 s starts at
    // 3,500,000 and lasts 3,500,000 units.
    session->timeRange = {platform::MediaTime::withSeconds(start, timescale),
                          platform::MediaTime::withSeconds(end - start, timescale)};
    {
      // Published once set up: its settings do not change from here on.
      std::lock_guard lock(sessionMutex_);
      session_ = session;
    }
    if (cancelled_) session->cancelExport();  // the rest ends at once, each as cancelled

    session->exportAsynchronously([self, session, semaphore, finished, n, k, name] {
      auto status = session->status();
      bool last = false;
      if (status == platform::ExportStatus::Cancelled || status == platform::ExportStatus::Failed) {
        std::string reason = status == platform::ExportStatus::Cancelled
                                 ? localized("Cancelled")
                                 : (session->error() ? session->error()->localizedDescription : "unknown error");
        if (status == platform::ExportStatus::Cancelled) {
          logf(LogLevel::Debug, "Export canceled");
        } else {
          logf(LogLevel::Debug, "Export failed: %s", reason.c_str());
        }
        // This block is posted before finish() can be, so the main queue records the problem
        // before finish() reads the report.
        DispatchQueue::main()->async([self, k, reason] {
          self->report_.problems.push_back(self->clipLabel(k) + " " + localized("NotSaved") + " " + reason);
        });
        last = ++*finished == n - 1;
        semaphore->signal();
        if (last) DispatchQueue::main()->async([self] { self->finish(); });
        return;
      }
      std::string path = session->outputURL;
      std::string shortfall = session->shortfall() ? session->shortfall()->localizedDescription : "";
      logf(LogLevel::Debug, "NONE");
      logf(LogLevel::Debug, "%s----------", path.c_str());
      // Only the first successful clip's list of left-out tracks is kept, since the clips are cut
      // from the same source.
      DispatchQueue::main()->async([self, path, name, k, shortfall, leftOut = session->leftOut()] {
        if (self->report_.leftOut.empty()) self->report_.leftOut = leftOut;
        self->saveToAlbum(path, name, k, shortfall);
      });
      // The album move above was posted before this possible finish(), so finish() sees the clip's
      // path and can remove it on cancel.
      last = ++*finished == n - 1;
      semaphore->signal();
      if (last) DispatchQueue::main()->async([self] { self->finish(); });
    });
    // Blocks the background queue until this clip's completion handler signals.
    semaphore->wait();
  }
}
