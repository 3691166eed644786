/*
 * Builds the editor screen lazily: each view accessor creates its view on the first call and
 * returns the same one afterwards. viewDidLoad adds and constrains those views, then calls
 * initData, which opens the asset, creates the player and hands the url to the strip. During
 * playback a repeating timer copies the player's time into the strip and the label, and a drag of
 * the strip's handle arrives through videoRange and seeks the player. Cut and undo go to the
 * strip, and the enabled states of the buttons and the save title follow the strip's cut count.
 * Callbacks hold the controller only weakly, so buttons, seeks and timers never keep a closed
 * editor alive.
 */
#include "app/video_controller.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/color_util.h"
#include "app/localized.h"
#include "app/review_util.h"
#include "app/video.h"
#include "platform/foundation/log.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/application.h"
#include "platform/ui/constraints.h"
#include "platform/ui/image.h"
#include "platform/ui/progress_hud.h"

using platform::Anchor;
using platform::Button;
using platform::Color;
using platform::Constraints;
using platform::Control;
using platform::Font;
using platform::Image;
using platform::Rect;
using platform::View;

namespace {

constexpr double kVideoAreaHeight = 200;
constexpr double kStripHeight = 70;
// Timer period in seconds, which is 50 playback updates of the strip and label per second.
constexpr double kTickInterval = 0.02;

// A target-action that reaches the controller only while it lives.
template <typename Method>
platform::Control::Action action(const std::shared_ptr<VideoController>& controller, Method method) {
  // Weak capture: the controller holds the button and the button holds this action, so a strong
  // capture would make a cycle.
  std::weak_ptr<VideoController> weak = controller;
  return [weak, method](Control&) {
    if (auto self = weak.lock()) ((*self).*method)();
  };
}

// Presses a button, as a click would, unless it is disabled.
void press(const std::shared_ptr<Button>& button) {
  // Keyboard shortcuts come through here, so a shortcut does nothing while its button is disabled,
  // such as undo with no cuts.
  if (button->isEnabled()) button->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
}

}  // namespace

std::shared_ptr<VideoController> VideoController::self() {
  // Needs the controller to be owned by a shared_ptr already; the accessors that attach actions
  // call this, so they must not run before that.
  return std::static_pointer_cast<VideoController>(shared_from_this());
}

std::shared_ptr<platform::ExportSession> VideoController::exportSession() const {
  return saver_ ? saver_->exportSession() : nullptr;
}

const SaveReport& VideoController::saveReport() const {
  // A function-local empty report, returned by reference when no save has run, so callers always
  // get a valid object.
  static const SaveReport none;
  return saver_ ? saver_->report() : none;
}

const std::shared_ptr<Button>& VideoController::closeButton() {
  if (!closeButton_) {
    // Placed below the status bar, whose height is read once, at creation.
    double statusBar = platform::Application::shared().statusBarFrame().height();
    closeButton_ = View::make<Button>(Rect{10, statusBar + 20, 100, 40});
    closeButton_->cornerRadius = 20;
    closeButton_->backgroundColor = ColorUtil::mainColor();
    closeButton_->setTitle(localized("Close"), platform::kControlStateNormal);
    closeButton_->setTitleColor(Color::white(), platform::kControlStateNormal);
    closeButton_->addTarget(action(self(), &VideoController::closeAction), platform::kControlEventTouchUpInside);
  }
  return closeButton_;
}

const std::shared_ptr<Button>& VideoController::videoLayer() {
  if (!videoLayer_) {
    // The width is taken from the root view at creation; later size changes are handled in
    // viewDidLayoutSubviews.
    videoLayer_ = View::make<Button>(Rect{0, 115, view()->bounds().width(), kVideoAreaHeight});
    videoLayer_->backgroundColor = Color::white(0.1);
  }
  return videoLayer_;
}

const std::shared_ptr<ZOvAvPlayButton>& VideoController::playButton() {
  if (!playButton_) {
    double width = view()->bounds().width();
    // Centred horizontally in the video area; viewDidLayoutSubviews centres it again after a
    // resize.
    playButton_ = View::make<ZOvAvPlayButton>(Rect{(width - 40) / 2, 80, 40, 40}, 0);
    playButton_->addTarget(action(self(), &VideoController::playAction), platform::kControlEventTouchUpInside);
  }
  return playButton_;
}

const std::shared_ptr<platform::Label>& VideoController::timeLabel() {
  if (!timeLabel_) {
    timeLabel_ = View::make<platform::Label>();
    timeLabel_->cornerRadius = 4;
    timeLabel_->clipsToBounds = true;
    timeLabel_->font = Font::systemFont(12);
    timeLabel_->textColor = Color::white();
    timeLabel_->textAlignment = platform::TextAlignment::Left;
  }
  return timeLabel_;
}

const std::shared_ptr<SAVideoRangeSlider>& VideoController::slider() {
  if (!slider_) {
    slider_ = View::make<SAVideoRangeSlider>(Rect{0, 350, view()->bounds().width(), kStripHeight});
    slider_->backgroundColor = Color::white(0.1);
    // The controller is the strip's delegate, so drags of the handle come back through videoRange.
    slider_->delegate = std::static_pointer_cast<SAVideoRangeSliderDelegate>(self());
  }
  return slider_;
}

namespace {
std::shared_ptr<Button> roundButton(const char* image) {
  auto button = View::make<Button>(Rect{0, 0, 80, 80});
  button->backgroundColor = Color::white();
  button->cornerRadius = 40;
  button->clipsToBounds = true;
  button->titleFont = Font::systemFont(16);
  button->setTitleColor(Color::black(), platform::kControlStateNormal);
  button->setImage(Image::named(image), platform::kControlStateNormal);
  return button;
}
}  // namespace

const std::shared_ptr<Button>& VideoController::undoButton() {
  if (!undoButton_) {
    undoButton_ = roundButton("undo");
    // Undo starts disabled and shows its disabled image until a cut is recorded.
    undoButton_->setImage(Image::named("undo_disable"), platform::kControlStateDisabled);
    undoButton_->setEnabled(false);
    undoButton_->addTarget(action(self(), &VideoController::undoAction), platform::kControlEventTouchUpInside);
  }
  return undoButton_;
}

const std::shared_ptr<Button>& VideoController::splitButton() {
  if (!splitButton_) {
    splitButton_ = roundButton("cut");
    splitButton_->addTarget(action(self(), &VideoController::splitAction), platform::kControlEventTouchUpInside);
  }
  return splitButton_;
}

const std::shared_ptr<Button>& VideoController::saveButton() {
  if (!saveButton_) {
    saveButton_ = View::make<Button>();
    saveButton_->setBackgroundImage(Image::named("save_normal"), platform::kControlStateNormal);
    saveButton_->setBackgroundImage(Image::named("save_hl"), platform::kControlStateHighlighted);
    saveButton_->setBackgroundImage(Image::named("save_disable"), platform::kControlStateDisabled);
    saveButton_->setTitleColor(Color::white(), platform::kControlStateNormal);
    saveButton_->titleFont = Font::boldSystemFont(18);
    saveButton_->setTitle("Save Video", platform::kControlStateNormal);
    // While disabled, the button shows the localized prompt instead of a save title; the first
    // recorded cut enables it.
    saveButton_->setTitle(localized("SplitOnce"), platform::kControlStateDisabled);
    saveButton_->setEnabled(false);
    saveButton_->addTarget(action(self(), &VideoController::saveAction), platform::kControlEventTouchUpInside);
  }
  return saveButton_;
}

void VideoController::viewDidLoad() {
  ViewController::viewDidLoad();
  if (navigationController()) navigationController()->setNavigationBarHidden(true, false);
  auto& root = view();
  root->backgroundColor = Color::black();
  double width = root->bounds().width();

  root->addSubview(closeButton());

  root->addSubview(videoLayer());
  Constraints(*videoLayer())
      .top(Anchor::bottom(closeButton().get()), 15)
      .left(Anchor::left())
      .right(Anchor::right())
      .height(kVideoAreaHeight)
      .install();
  root->addSubview(timeLabel());
  Constraints(*timeLabel())
      .left(Anchor::left(videoLayer().get()), 15)
      .bottom(Anchor::bottom(videoLayer().get()), -10)
      .width(150)
      .height(25)
      .install();
  root->addSubview(saveButton());
  Constraints(*saveButton())
      .left(Anchor::left(), 30)
      .right(Anchor::right(), -30)
      .bottom(Anchor::bottomMargin(), -30)
      .height(50)
      .install();
  root->addSubview(slider());
  Constraints(*slider())
      .top(Anchor::bottom(videoLayer().get()), 40)
      .left(Anchor::left())
      .right(Anchor::right())
      .height(kStripHeight)
      .install();
  root->addSubview(undoButton());
  root->addSubview(splitButton());
  // The cut buttons are placed from the root's width at load, and placed again whenever the size
  // changes.
  placeCutButtons(width);

  // Runs after the views exist, because it puts the player layer and play button into the video
  // area and sizes the pictures by its width.
  initData();
  ReviewUtil::review();
}

// Undo and cut sit side by side below the strip, centred in the given width.
void VideoController::placeCutButtons(double width) {
  // At width 375, undo starts at 87.5 and cut at 207.5, both 80 wide, which leaves a 40-point gap
  // centred at 187.5.
  Constraints(*undoButton())
      .left(Anchor::left(), width / 2 - 100)
      .top(Anchor::bottom(slider().get()), 40)
      .width(80)
      .height(80)
      .install();
  Constraints(*splitButton())
      .left(Anchor::left(), width / 2 + 20)
      .top(Anchor::bottom(slider().get()), 40)
      .width(80)
      .height(80)
      .install();
}

void VideoController::initData() {
  asset_ = platform::Asset::assetWithURL(url);
  // The label's total is in whole seconds and truncated; cut checks and handle moves use the
  // asset's exact duration instead.
  timeLength_ = Video::durationWithVideo(url);
  reloadTime();
  player_ = std::make_shared<platform::Player>(asset_);
  // With no action at the item's end the player stays at the end, and timerRun then sees it is no
  // longer playing and stops the tick.
  player_->actionAtItemEnd = platform::Player::ActionAtItemEnd::None;
  // Pictures are decoded at the size they are shown (two pixels per point), not the movie's.
  player_->setPictureWidth(videoLayer()->bounds().width() * 2);
  playerLayer_ = View::make<platform::PlayerLayerView>(player_, videoLayer()->bounds());
  playerLayer_->userInteractionEnabled = false;
  videoLayer()->addSubview(playerLayer_);
  videoLayer()->addSubview(playButton());
  videoPlaybackPosition_ = 0;
  slider()->setVideoUrl(url);
}

void VideoController::reloadTime() {
  timeLabel()->text = ColorUtil::timeFormatted(currentLength_) + " / " + ColorUtil::timeFormatted(timeLength_);
  timeLabel()->setNeedsDisplay();
}

void VideoController::playAction() {
  if (isPlaying_) {
    stopTimer();
    if (player_) player_->pause();
    playButton()->setButtonState(0);
  } else if (player_) {
    std::weak_ptr<VideoController> weak = self();
    // Playing always starts from zero, not from the handle: playback begins in the seek's
    // completion.
    player_->seekToTime(platform::MediaTime::zero(), [weak](bool) {
      auto controller = weak.lock();
      // Paused again (or closed) before the seek finished: stay paused, start no second tick.
      if (!controller || !controller->isPlaying_ || !controller->player_) return;
      controller->player_->play();
      controller->playButton()->setButtonState(1);
      // An earlier timer is stopped first, so two ticks never run at once.
      controller->stopTimer();
      // Captured weakly as well, so the run loop that holds the timer does not keep the controller
      // alive.
      controller->timer_ = platform::Timer::create(kTickInterval, true, [weak](platform::Timer&) {
        if (auto tick = weak.lock()) tick->timerRun();
      });
      platform::RunLoop::current().addTimer(controller->timer_, platform::kRunLoopDefaultMode);
    });
  }
  // The flag flips at once, before the seek completes. A second press during the seek therefore
  // pauses, and the completion then finds the flag false and does nothing.
  isPlaying_ = !isPlaying_;
}

void VideoController::timerRun() {
  if (!player_) return;
  double t = player_->currentTime().seconds();
  platform::logf(platform::LogLevel::Debug, "timerRun-----------------%.2f", t);
  // Negative player times are treated as 0 before they reach the strip and the label.
  if (t < 0) t = 0;
  slider()->setCurrentTime(static_cast<float>(t));
  // Truncated for the label: 12.98 s shows as 12.
  currentLength_ = static_cast<int64_t>(t);
  reloadTime();
  videoPlaybackPosition_ = t;
  // The end: compared in the strip's single precision (a double just below the narrowed
  // duration would never count as the end), or the player resting there on its own.
  if (static_cast<float>(t) >= slider()->durationSeconds() || !player_->isPlaying()) {
    stopTimer();
    isPlaying_ = false;
    playButton()->setButtonState(0);
  }
}

// Invalidated before release, so the timer stops firing even where the run loop still holds it.
void VideoController::stopTimer() {
  if (!timer_) return;
  timer_->invalidate();
  timer_.reset();
}

void VideoController::videoRange(SAVideoRangeSlider&, double position) {
  // A drag only updates the label and the player's position; the playing state and the timer stay
  // as they are.
  currentLength_ = static_cast<int64_t>(position);
  reloadTime();
  seekVideoToPos(position);
}

void VideoController::seekVideoToPos(double seconds) {
  videoPlaybackPosition_ = seconds;
  if (!player_) return;
  // Seeks in the player's current timescale so the time keeps its precision, or 600 when that
  // timescale is not positive.
  int32_t timescale = player_->currentTime().timescale;
  player_->seekToTime(platform::MediaTime::withSeconds(seconds, timescale > 0 ? timescale : 600));
}

void VideoController::updateSaveTitle() {
  auto splits = static_cast<int64_t>(slider()->getAllSplits().size());
  // The clip count is cuts plus one, so 2 cuts read as 3 videos; with no cuts the fixed title is
  // used.
  std::string title = splits > 0 ? formatInteger(localized("SaveVideos"), splits + 1) : std::string("Save Video");
  saveButton()->setTitle(title, platform::kControlStateNormal);
  saveButton()->setNeedsDisplay();
}

void VideoController::splitAction() {
  // A cut on a boundary would make an empty clip, which saving could only fail: it is not recorded.
  auto time = static_cast<float>(slider()->getCurrentTime());
  // The asset's exact duration when there is an asset, otherwise the strip's.
  double duration = asset_ ? asset_->duration().seconds() : static_cast<double>(slider()->durationSeconds());
  if (Video::repeatsBoundary(static_cast<double>(time), duration, slider()->getAllSplits())) {
    platform::logf(platform::LogLevel::Debug, "a cut at %.3f s is not recorded: it equals a boundary",
                   static_cast<double>(time));
    return;
  }
  slider()->addSplit();
  saveButton()->setEnabled(true);
  undoButton()->setEnabled(true);
  updateSaveTitle();
}

void VideoController::undoAction() {
  slider()->undo();
  // The buttons follow the strip after the undo: undoing the only cut disables both undo and save.
  bool any = !slider()->getAllSplits().empty();
  undoButton()->setEnabled(any);
  saveButton()->setEnabled(any);
  updateSaveTitle();  // the title counts the clips saving will make
}

void VideoController::closeAction() {
  if (navigationController()) navigationController()->popViewController(false);
}

bool VideoController::hasUnsavedCuts() {
  auto splits = slider()->getAllSplits();
  // No cuts means nothing to lose. Otherwise any difference from the cuts of the last save that
  // made clips, in count or in value, counts as unsaved.
  return !splits.empty() && splits != savedSplits_;
}

void VideoController::confirmClose() {
  // With nothing to lose, closing goes through the close button, as a click would.
  if (!hasUnsavedCuts()) return press(closeButton());
  auto count = static_cast<int64_t>(slider()->getAllSplits().size());
  auto alert = std::make_shared<platform::AlertController>(localized("DiscardTitle"),
                                                           formatInteger(localized("DiscardMessage"), count),
                                                           platform::AlertControllerStyle::Alert);
  std::weak_ptr<VideoController> weak = self();
  // Discard reaches the controller weakly and closes directly, without asking again.
  alert->addAction(
      {localized("Discard"), platform::AlertActionStyle::Destructive, [weak](const platform::AlertAction&) {
         if (auto controller = weak.lock()) controller->closeAction();
       }});
  // Keep editing runs no handler, so the cuts stay as they are.
  alert->addAction({localized("KeepEditing"), platform::AlertActionStyle::Cancel, nullptr});
  presentViewController(alert, true);
}

void VideoController::moveHandle(double seconds) {
  double duration = asset_ ? asset_->duration().seconds() : static_cast<double>(slider()->durationSeconds());
  // Clamped to 0 through the duration before narrowing. For example, shift+left from 0.5 s asks
  // for -0.5 and lands at 0.
  slider()->setCurrentTime(static_cast<float>(std::clamp(seconds, 0.0, duration)));
  // Read back from the strip, so the label and the seek use the position the strip accepted.
  double at = slider()->getCurrentTime();
  platform::logf(platform::LogLevel::Debug, "handle at %.3f s", at);
  // Goes through videoRange, the same path as a drag by the user, so the label and the player
  // follow.
  videoRange(*slider(), at);
}

void VideoController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  // Clears the movie name that viewDidAppear put in the title bar.
  if (auto* window = platform::Window::keyWindow()) window->setTitle("");
  stopTimer();
  if (player_) player_->pause();
  // Released on leaving; playback and seeking check for a null player afterwards.
  player_.reset();
  if (playerLayer_) playerLayer_->player.reset();  // the view must not keep the player alive
}

// Order matters: the save overlay takes every key first, then a presented alert, and any other
// presented controller swallows keys. Only after those do the editor's keys apply.
void VideoController::keyPressed(const platform::KeyEvent& key) {
  if (platform::ProgressHUD::isVisible()) {
    // Saving: escape is the overlay's cancel button.
    if (key.key == "escape" && saver_ && !saver_->report().finished) saver_->cancel();
    return;
  }
  if (auto alert = std::dynamic_pointer_cast<platform::AlertController>(presentedViewController())) {
    // Return chooses the alert's first action ("OK", "Discard"), escape its last ("OK", "Keep
    // editing").
    size_t choice = key.key == "return" ? 0 : alert->actions().empty() ? 0 : alert->actions().size() - 1;
    if ((key.key == "return" || key.key == "escape") && alert->actionButton(choice)) {
      alert->actionButton(choice)->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    }
    return;
  }
  if (presentedViewController()) return;
  if (key.key == "space") press(playButton());
  if (key.key == "c") press(splitButton());
  if (key.key == "z") press(undoButton());
  if (key.key == "s") press(saveButton());
  if (key.key == "escape") confirmClose();

  double at = slider()->getCurrentTime();
  double duration = asset_ ? asset_->duration().seconds() : static_cast<double>(slider()->durationSeconds());
  if (key.key == "left" || key.key == "right") {
    double direction = key.key == "left" ? -1 : 1;
    double rate = asset_ ? asset_->nominalFrameRate() : 0;
    // Without a known frame rate, the arrows step a whole second, as with shift.
    if (key.shift || rate <= 0) {
      moveHandle(at + direction * 1.0);
    } else {
      // To the start of the neighbouring frame (frames start at whole multiples of a frame's
      // length on the movie's timeline, whose zero is the first picture).
      double frame = std::floor(at * rate + 1e-3);
      // The 1e-6 puts the target just past the frame start so narrowing to float cannot land
      // before it: at 25 fps, stepping right from frame 1 asks for 0.080001 s.
      moveHandle((frame + direction) / rate + 1e-6);
    }
  }
  if (key.key == "home") moveHandle(0);
  if (key.key == "end") moveHandle(duration);
  if (key.key == "," || key.key == ".") {
    // The nearest cut before (after) the handle, else the start (the end).
    double target = key.key == "," ? 0 : duration;
    for (float split : slider()->getAllSplits()) {
      auto cut = static_cast<double>(split);
      // Comma keeps the last cut below the handle in list order, and period keeps the smallest cut
      // above it; the 1e-3 margin skips a cut the handle already sits on. With cuts 2, 5 and 9 and
      // the handle at 5, comma goes to 2 and period to 9.
      if (key.key == "," && cut < at - 1e-3) target = cut;
      if (key.key == "." && cut > at + 1e-3 && cut < target) target = cut;
    }
    moveHandle(target);
  }
  if (key.key == "=" || key.key == "+" || key.key == "keypad +") slider()->zoomIn();
  if (key.key == "-" || key.key == "keypad -") slider()->zoomOut();
  if (key.key == "0" || key.key == "keypad 0") slider()->zoomAll();
}

void VideoController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // The movie's name in the title bar.
  if (auto* window = platform::Window::keyWindow()) {
    window->setTitle(std::filesystem::path(url).filename().string() + " - " + localized("Snipreel"));
  }
}

void VideoController::viewDidLayoutSubviews() {
  ViewController::viewDidLayoutSubviews();
  auto size = view()->bounds().size;
  // Runs only when the size has changed and the views exist, which also stops the forced layout
  // below from repeating this pass without end.
  if (size == laidOutFor_ || !videoLayer_) return;
  laidOutFor_ = size;
  double width = size.width;
  // The video area grows by the height beyond the phone's screen, so a window 200 points taller
  // gives a 400-point area, while a shorter window keeps 200.
  double videoHeight = kVideoAreaHeight + std::max(0.0, size.height - platform::kPhoneScreenSize.height);
  Constraints(*videoLayer())
      .top(Anchor::bottom(closeButton().get()), 15)
      .left(Anchor::left())
      .right(Anchor::right())
      .height(videoHeight)
      .install();
  placeCutButtons(width);
  // The play button is centred again inside the resized video area.
  playButton()->setFrame({(width - 40) / 2, (videoHeight - 40) / 2, 40, 40});
  if (playerLayer_) playerLayer_->setFrame(videoLayer()->bounds());
  // The strip and the buttons below follow the video area's new height: another pass now.
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
}
