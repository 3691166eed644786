// Saving: every stretch between neighbouring boundaries (0, the sorted split points, the whole-
// second duration) is exported by stream copy into "1tmp<k>.mov" in the temporary folder, one
// segment at a time, and handed to the album; an overlay shows "Saving" meanwhile and the
// "Saved" alert follows the last clip.

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "app/localized.h"
#include "app/video_controller.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/semaphore.h"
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
  saveReport_ = SaveReport{};
  saveReport_.segments = static_cast<int>(splits.size()) + 1;
  auto controller = self();
  DispatchQueue::global()->async([controller, splits] { controller->exportSegments(splits); });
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

void VideoController::showAlert() {
  // The message also says where the clips are: on the desktop that is a folder to open.
  std::string message = localized("Saved") + "\n" + platform::PhotoAlbum::albumFolder().string();
  auto alert =
      std::make_shared<platform::AlertController>(std::nullopt, message, platform::AlertControllerStyle::Alert);
  alert->addAction({localized("OK"), platform::AlertActionStyle::Default, nullptr});
  presentViewController(alert, true);
}

void VideoController::saveToAlbum(const std::string& path) {
  // A failure is logged by the album itself.
  if (auto saved = platform::PhotoAlbum::saveVideoAtPath(path, nullptr))
    saveReport_.albumPaths.push_back(saved->string());
}

void VideoController::finishSave(bool showSaved) {
  dismiss();
  if (showSaved) showAlert();
  saveReport_.finished = true;
}

void VideoController::exportSegments(const std::vector<float>& splits) {
  std::vector<float> boundaries{0.0f};
  boundaries.insert(boundaries.end(), splits.begin(), splits.end());
  boundaries.push_back(static_cast<float>(timeLength_));

  auto controller = self();
  auto presets = asset_->compatiblePresets();
  if (std::find(presets.begin(), presets.end(), platform::kExportPresetMediumQuality) == presets.end()) {
    // Nothing can be exported; the overlay must not stay up.
    logf(LogLevel::Error, "Export failed: %s cannot be exported", url.c_str());
    DispatchQueue::main()->async([controller] { controller->finishSave(false); });
    return;
  }

  auto finished = std::make_shared<std::atomic<size_t>>(0);
  size_t n = boundaries.size();
  std::filesystem::path folder = platform::Sandbox::temporaryDirectory();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  int32_t timescale = asset_->duration().timescale > 0 ? asset_->duration().timescale : 600;

  for (size_t k = 0; k + 1 < n; ++k) {
    auto semaphore = std::make_shared<platform::DispatchSemaphore>(0);
    auto session = std::make_shared<platform::ExportSession>(asset_, platform::kExportPresetPassthrough);
    setExportSession(session);

    char name[32];
    std::snprintf(name, sizeof(name), "1tmp%ld.mov", static_cast<long>(k));
    std::filesystem::path output = folder / name;
    std::filesystem::remove(output, ignored);
    session->outputURL = output.string();
    session->outputFileType = platform::kFileTypeQuickTimeMovie;

    float start = boundaries[k], end = boundaries[k + 1];
    logf(LogLevel::Info, "index-----------:%ld", static_cast<long>(k));
    logf(LogLevel::Info, "start-----:%g", static_cast<double>(start));
    logf(LogLevel::Info, "endNumber-----:%g", static_cast<double>(end));
    session->timeRange = {platform::MediaTime::withSeconds(static_cast<double>(start), timescale),
                          platform::MediaTime::withSeconds(static_cast<double>(end - start), timescale)};

    session->exportAsynchronously([controller, semaphore, finished, n] {
      auto current = controller->exportSession();
      auto status = current ? current->status() : platform::ExportStatus::Failed;
      bool last = false;
      if (status == platform::ExportStatus::Cancelled || status == platform::ExportStatus::Failed) {
        last = ++*finished == n - 1;
        semaphore->signal();
        if (last) DispatchQueue::main()->async([controller] { controller->finishSave(false); });
        if (status == platform::ExportStatus::Cancelled) {
          logf(LogLevel::Info, "Export canceled");
        } else {
          auto error = current ? current->error() : std::nullopt;
          logf(LogLevel::Error, "Export failed: %s", error ? error->localizedDescription.c_str() : "unknown error");
        }
        return;
      }
      std::string path = current->outputURL;
      logf(LogLevel::Info, "NONE");
      logf(LogLevel::Info, "%s----------", path.c_str());
      DispatchQueue::main()->async([controller, path] { controller->saveToAlbum(path); });
      last = ++*finished == n - 1;
      semaphore->signal();
      if (last) DispatchQueue::main()->async([controller] { controller->finishSave(true); });
    });
    semaphore->wait();
  }
}
