// Saving: every stretch between neighbouring boundaries (0, the sorted split points, the movie's
// exact duration) is exported by stream copy into the temporary folder, one segment at a time,
// under the clip's own name ("Beach 0m03.50s-0m07.00s.mov"), and moved into the album; an overlay
// shows "Saving" meanwhile and an alert ends the save: "Saved", or how many clips were saved and
// why the others were not (or are short).
//
// The last boundary is the exact duration (not whole seconds), clips are named after the source and
// their span, no copy stays in the temporary folder, a failed or short clip is reported instead of
// "Saved", and the diagnostic lines go to the log at debug level.

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "app/localized.h"
#include "app/usage_reporting.h"
#include "app/video.h"
#include "app/video_controller.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/log.h"
#include "platform/foundation/sandbox.h"
#include "platform/media/photo_album.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/progress_hud.h"

using platform::DispatchQueue;
using platform::logf;
using platform::LogLevel;

void VideoController::saveAction() {
  showProgress(localized("Saving"));
  auto splits = slider()->getAllSplits();
  std::vector<double> boundaries{0.0};
  for (float split : splits) boundaries.push_back(static_cast<double>(split));
  boundaries.push_back(asset_ ? asset_->duration().seconds() : static_cast<double>(timeLength_));
  saveReport_ = SaveReport{};
  saveReport_.segments = static_cast<int>(boundaries.size()) - 1;
  saveBoundaries_ = boundaries;
  auto controller = self();
  DispatchQueue::global()->async([controller, boundaries] { controller->exportSegments(boundaries); });
}

void VideoController::showProgress(const std::string& text) {
  using platform::ProgressHUD;
  ProgressHUD::setDefaultStyle(platform::ProgressHUDStyle::Light);
  ProgressHUD::setDefaultMaskType(platform::ProgressHUDMaskType::Clear);
  ProgressHUD::setMaxSupportedWindowLevel(platform::kWindowLevelAlert);
  ProgressHUD::setMaximumDismissTimeInterval(0.8);
  ProgressHUD::setMinimumSize({120, 100});
  ProgressHUD::setCornerRadius(8);
  ProgressHUD::showWithStatus(text);
}

void VideoController::dismiss() { platform::ProgressHUD::dismissWithDelay(0.5); }

namespace {

// `text` broken into lines of at most `width` characters, at spaces where it can be (the alert
// shows a message's lines as they are).
std::string wrapped(const std::string& text, size_t width) {
  std::string out, line;
  auto length = [](const std::string& utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  auto flush = [&] {
    if (!out.empty()) out += "\n";
    out += line;
    line.clear();
  };
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(' ', at);
    std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() + 1 : end + 1;
    while (length(word) > width) {  // a word longer than a line (a folder's path) is broken
      if (!line.empty()) flush();
      size_t cut = width;
      while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) ++cut;
      line = word.substr(0, cut);
      word = word.substr(cut);
      flush();
    }
    if (!line.empty() && length(line) + 1 + length(word) > width) flush();
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) flush();
  return out;
}

}  // namespace

void VideoController::showAlert() {
  const auto& report = saveReport_;
  auto saved = static_cast<int64_t>(report.albumPaths.size());
  constexpr size_t kLineWidth = 32, kShownProblems = 3;
  std::string message;
  if (report.problems.empty()) {
    message = localized("Saved");
  } else {
    message = formatInteger(formatInteger(localized("SavedSome"), saved), report.segments);
    for (size_t i = 0; i < report.problems.size() && i < kShownProblems; ++i) {
      message += "\n" + wrapped(report.problems[i], kLineWidth);
    }
    if (report.problems.size() > kShownProblems) {
      message +=
          "\n" + formatInteger(localized("AndMore"), static_cast<int64_t>(report.problems.size() - kShownProblems));
    }
  }
  if (!report.leftOut.empty()) {
    message += "\n" + localized("LeftOut");
    for (const auto& track : report.leftOut) message += "\n" + wrapped(track, kLineWidth);
  }
  // The message also says where the clips are: on the desktop that is a folder to open.
  if (saved > 0) message += "\n" + wrapped(platform::PhotoAlbum::albumFolder().string(), kLineWidth);
  auto alert =
      std::make_shared<platform::AlertController>(std::nullopt, message, platform::AlertControllerStyle::Alert);
  alert->addAction({localized("OK"), platform::AlertActionStyle::Default, nullptr});
  presentViewController(alert, true);
}

std::string VideoController::clipLabel(size_t clip) const {
  std::string label = formatInteger(localized("ClipNumber"), static_cast<int64_t>(clip + 1));
  if (clip + 1 < saveBoundaries_.size()) {
    label += " (" + Video::clipName(url, saveBoundaries_[clip], saveBoundaries_[clip + 1]) + ")";
  }
  return label;
}

void VideoController::saveToAlbum(const std::string& path, const std::string& name, size_t clip,
                                  const std::string& shortfall) {
  auto saved = platform::PhotoAlbum::moveVideoAtPath(path, name);
  if (saved) {
    saveReport_.albumPaths.push_back(saved->string());
    if (!shortfall.empty())
      saveReport_.problems.push_back(clipLabel(clip) + " " + localized("IsShort") + " " + shortfall);
  } else {
    std::error_code removed;
    std::filesystem::remove(path, removed);  // nothing stays behind in the temporary folder
    saveReport_.problems.push_back(clipLabel(clip) + " " + localized("NotSaved") + " " + saved.reason());
  }
}

void VideoController::finishSave() {
  for (const auto& problem : saveReport_.problems) logf(LogLevel::Debug, "save: %s", problem.c_str());
  dismiss();
  showAlert();
  reportClipsSaved(static_cast<int>(saveReport_.albumPaths.size()), saveReport_.segments);
  saveReport_.finished = true;
}

void VideoController::exportSegments(const std::vector<double>& boundaries) {
  auto controller = self();
  // Nothing can be cut: every clip fails for the same reason, said once.
  auto refuse = [controller](const std::string& reason) {
    logf(LogLevel::Debug, "Export failed: %s", reason.c_str());
    DispatchQueue::main()->async([controller, reason] {
      controller->saveReport_.problems.push_back(reason);
      controller->finishSave();
    });
  };
  // The movie as it is now (it may have gone since it was opened).
  auto source = platform::Asset::assetWithURL(url);
  if (!source->isReadable()) return refuse(localized("CannotRead") + " " + source->failureReason());
  auto presets = asset_->compatiblePresets();
  if (std::find(presets.begin(), presets.end(), platform::kExportPresetMediumQuality) == presets.end()) {
    return refuse(localized("NoPicture"));
  }
  // The file type the streams can be copied into (QuickTime, else MP4), decided before anything
  // is written.
  auto types = platform::ExportSession(asset_, platform::kExportPresetPassthrough).supportedFileTypes();
  if (!types) return refuse(localized("CannotCut") + " " + types.reason());
  std::string fileType = types->front();

  auto finished = std::make_shared<std::atomic<size_t>>(0);
  size_t n = boundaries.size();
  std::filesystem::path folder = platform::Sandbox::temporaryDirectory();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  int32_t timescale = 1000000;

  for (size_t k = 0; k + 1 < n; ++k) {
    auto semaphore = std::make_shared<platform::DispatchSemaphore>(0);
    auto session = std::make_shared<platform::ExportSession>(asset_, platform::kExportPresetPassthrough);
    setExportSession(session);

    double start = boundaries[k], end = boundaries[k + 1];
    // Written under a temporary name (marked with this process), named when it moves to the album.
    std::string name = Video::clipName(url, start, end) + platform::ExportSession::fileExtension(fileType);
    std::filesystem::path output = platform::temporaryNameFor(folder / name);
    std::filesystem::remove(output, ignored);
    session->outputURL = output.string();
    session->outputFileType = fileType;

    logf(LogLevel::Debug, "index-----------:%ld", static_cast<long>(k));
    logf(LogLevel::Debug, "start-----:%g", start);
    logf(LogLevel::Debug, "endNumber-----:%g", end);
    session->timeRange = {platform::MediaTime::withSeconds(start, timescale),
                          platform::MediaTime::withSeconds(end - start, timescale)};

    session->exportAsynchronously([controller, session, semaphore, finished, n, k, name] {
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
        DispatchQueue::main()->async([controller, k, reason] {
          controller->saveReport_.problems.push_back(controller->clipLabel(k) + " " + localized("NotSaved") + " " +
                                                     reason);
        });
        last = ++*finished == n - 1;
        semaphore->signal();
        if (last) DispatchQueue::main()->async([controller] { controller->finishSave(); });
        return;
      }
      std::string path = session->outputURL;
      std::string shortfall = session->shortfall() ? session->shortfall()->localizedDescription : "";
      DispatchQueue::main()->async([controller, leftOut = session->leftOut()] {
        if (controller->saveReport_.leftOut.empty()) controller->saveReport_.leftOut = leftOut;
      });
      logf(LogLevel::Debug, "NONE");
      logf(LogLevel::Debug, "%s----------", path.c_str());
      DispatchQueue::main()->async(
          [controller, path, name, k, shortfall] { controller->saveToAlbum(path, name, k, shortfall); });
      last = ++*finished == n - 1;
      semaphore->signal();
      if (last) DispatchQueue::main()->async([controller] { controller->finishSave(); });
    });
    semaphore->wait();
  }
}
