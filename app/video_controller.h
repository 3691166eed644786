#pragma once
// VideoController: the split editor for one movie. It plays the movie in a 200-point area with a
// play/pause button and a time label, shows the thumbnail strip with its position handle under
// it, records split points with cut and removes the latest with undo, and saves every stretch
// between neighbouring boundaries as its own clip into the album (see video_export.cpp).
// Everything but the export work runs on the main thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/clip_saver.h"
#include "app/sa_video_range_slider.h"
#include "app/zov_av_play_button.h"
#include "platform/dispatch/run_loop.h"
#include "platform/media/asset.h"
#include "platform/media/export_session.h"
#include "platform/media/player.h"
#include "platform/ui/controls.h"
#include "platform/ui/display_window.h"
#include "platform/ui/view_controller.h"

class VideoController : public platform::ViewController, public SAVideoRangeSliderDelegate {
 public:
  std::string url;

  // Views, made on first use and kept.
  const std::shared_ptr<platform::Button>& closeButton();
  const std::shared_ptr<platform::Button>& videoLayer();
  const std::shared_ptr<ZOvAvPlayButton>& playButton();
  const std::shared_ptr<platform::Label>& timeLabel();
  const std::shared_ptr<SAVideoRangeSlider>& slider();
  const std::shared_ptr<platform::Button>& undoButton();
  const std::shared_ptr<platform::Button>& splitButton();
  const std::shared_ptr<platform::Button>& saveButton();

  const std::shared_ptr<platform::Asset>& asset() const { return asset_; }
  const std::shared_ptr<platform::Player>& player() const { return player_; }
  const std::shared_ptr<platform::PlayerLayerView>& playerLayer() const { return playerLayer_; }
  // The export of the clip being saved, while a save runs (any thread).
  std::shared_ptr<platform::ExportSession> exportSession() const;
  const std::shared_ptr<platform::Timer>& timer() const { return timer_; }
  bool isPlaying() const { return isPlaying_; }
  double videoPlaybackPosition() const { return videoPlaybackPosition_; }
  int64_t timeLength() const { return timeLength_; }
  int64_t currentLength() const { return currentLength_; }
  // What the last save did (empty before the first): for the alert and the headless mode.
  const SaveReport& saveReport() const;
  // The save in progress, or the last one (none before the first).
  const std::shared_ptr<ClipSaver>& clipSaver() const { return saver_; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // The window was resized: the video area takes the height beyond the phone's screen, the strip
  // and the buttons the width.
  void viewDidLayoutSubviews() override;
  int preferredStatusBarStyle() const override { return 1; }

  void initData();
  void placeCutButtons(double width);
  void reloadTime();
  void playAction();
  void splitAction();
  void undoAction();
  void closeAction();
  void saveAction();
  void timerRun();
  void stopTimer();
  void seekVideoToPos(double seconds);
  void videoRange(SAVideoRangeSlider& slider, double position) override;

  // The progress overlay, its dismissal after half a second, and the alert that ends a save:
  // "Saved" and the album's folder, or how many clips were saved and why the others were not.
  // Virtual so a test can see the moment they happen.
  virtual void showProgress(const std::string& text);
  virtual void dismiss();
  virtual void showAlert();

  // Desktop keys: space play/pause, c cut, z (or ctrl+z) undo, s save, escape close. A key does
  // what its button would, and nothing while the button is disabled; while the overlay is up,
  // escape cancels the save; while the "Saved" alert is shown, return or escape dismisses it.
  // Fine positioning, as a move of the handle by the user: left and right step one frame (with
  // shift one second), home and end go to the ends, comma and period to the previous and next
  // cut; + and - zoom the strip around the handle, 0 shows the whole movie.
  void keyPressed(const platform::KeyEvent& key);
  // Whether cuts were made that no save has kept: closing asks before it discards them.
  bool hasUnsavedCuts();

 private:
  std::shared_ptr<VideoController> self();
  void finishSave();
  // Moves the handle to `seconds` as the user's drag would: label, seek.
  void moveHandle(double seconds);
  // Asks before discarding unsaved cuts; closes when told to.
  void confirmClose();
  void updateSaveTitle();

  std::shared_ptr<platform::Button> closeButton_;
  std::shared_ptr<platform::Button> videoLayer_;
  std::shared_ptr<ZOvAvPlayButton> playButton_;
  std::shared_ptr<platform::Label> timeLabel_;
  std::shared_ptr<SAVideoRangeSlider> slider_;
  std::shared_ptr<platform::Button> undoButton_;
  std::shared_ptr<platform::Button> splitButton_;
  std::shared_ptr<platform::Button> saveButton_;

  std::shared_ptr<platform::Asset> asset_;
  std::shared_ptr<platform::Player> player_;
  std::shared_ptr<platform::PlayerLayerView> playerLayer_;
  std::shared_ptr<ClipSaver> saver_;  // the last save
  std::vector<float> savedSplits_;    // the cuts the last save that made clips was made with
  platform::Size laidOutFor_;         // the view's size the layout was last made for
  std::shared_ptr<platform::Timer> timer_;
  bool isPlaying_ = false;
  double videoPlaybackPosition_ = 0;
  int64_t timeLength_ = 0;
  int64_t currentLength_ = 0;
};
