// Saving from the editor: the overlay shows "Saving" and then which clip is being made, with a
// cancel button; a ClipSaver does the work; an alert ends the save: "Saved" and the clips' names,
// or how many clips were saved and why the others were not (or are short).
//
// Beyond the phone: the last boundary is the exact duration (not whole seconds), clips are named
// after the source and their span, no copy stays in the temporary folder, a failed or short clip
// is reported instead of "Saved", and the diagnostic lines go to the log at debug level.

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/localized.h"
#include "app/usage_reporting.h"
#include "app/video_controller.h"
#include "platform/media/photo_album.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/progress_hud.h"

void VideoController::saveAction() {
  showProgress(localized("Saving"));
  auto splits = slider()->getAllSplits();
  std::vector<double> boundaries{0.0};
  for (float split : splits) boundaries.push_back(static_cast<double>(split));
  boundaries.push_back(asset_ ? asset_->duration().seconds() : static_cast<double>(timeLength_));
  saver_ = ClipSaver::make(url, asset_, boundaries);
  std::weak_ptr<VideoController> weak = self();
  saver_->onClipStarted = [](size_t clip, size_t count) {
    if (!platform::ProgressHUD::isVisible()) return;
    platform::ProgressHUD::showWithStatus(formatInteger(
        formatInteger(localized("SavingClip"), static_cast<int64_t>(clip + 1)), static_cast<int64_t>(count)));
  };
  saver_->onFinished = [weak] {
    if (auto controller = weak.lock()) controller->finishSave();
  };
  auto saver = saver_;
  platform::ProgressHUD::setCancelAction(localized("Cancel"), [saver] { saver->cancel(); });
  saver_->start();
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

size_t characters(const std::string& utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// `text` broken into lines of at most `width` characters (the alert shows a message's lines as
// they are): at spaces, and a word longer than a line (a folder's path) after a "/" of it; only a
// part longer than a whole line is cut inside.
std::string wrapped(const std::string& text, size_t width) {
  std::vector<std::string> pieces;  // words, each ending with the space or "/" that may end a line
  std::string piece;
  for (char c : text) {
    piece += c;
    if (c == ' ' || c == '/') {
      pieces.push_back(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  std::string out, line;
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!out.empty()) out += "\n";
    out += line;
    line.clear();
  };
  for (auto& word : pieces) {
    std::string bare = word.back() == ' ' ? word.substr(0, word.size() - 1) : word;
    if (!line.empty() && characters(line) + characters(bare) > width) flush();
    while (characters(word) > width + (word.back() == ' ' ? 1 : 0)) {
      size_t cut = width;
      while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) ++cut;
      line = word.substr(0, cut);
      word = word.substr(cut);
      flush();
    }
    line += word;
  }
  if (!line.empty()) flush();
  return out;
}

}  // namespace

void VideoController::showAlert() {
  const auto& report = saveReport();
  auto saved = static_cast<int64_t>(report.albumPaths.size());
  constexpr size_t kLineWidth = 32, kShownLines = 4;
  // The first few of a list, then how many more there are.
  auto listed = [&](const std::vector<std::string>& items, std::string& message) {
    for (size_t i = 0; i < items.size() && i < kShownLines; ++i) message += "\n" + wrapped(items[i], kLineWidth);
    if (items.size() > kShownLines) {
      message += "\n" + formatInteger(localized("AndMore"), static_cast<int64_t>(items.size() - kShownLines));
    }
  };
  std::string message;
  if (report.problems.empty()) {
    // "Saved" and the clips' names.
    message = localized("Saved");
    std::vector<std::string> names;
    for (const auto& path : report.albumPaths) names.push_back(std::filesystem::path(path).filename().string());
    listed(names, message);
  } else {
    message = formatInteger(formatInteger(localized("SavedSome"), saved), report.segments);
    listed(report.problems, message);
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

void VideoController::finishSave() {
  const auto& report = saveReport();
  platform::ProgressHUD::setCancelAction("", nullptr);
  dismiss();
  if (!report.cancelled) showAlert();
  // These cuts are kept in clips now: closing need not ask.
  if (!report.cancelled && !report.albumPaths.empty()) savedSplits_ = slider()->getAllSplits();
  reportClipsSaved(static_cast<int>(report.albumPaths.size()), report.segments);
}
