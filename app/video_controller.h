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

#include "app/sa_video_range_slider.h"
#include "app/zov_av_play_button.h"
#include "platform/dispatch/run_loop.h"
#include "platform/media/asset.h"
#include "platform/media/export_session.h"
#include "platform/media/player.h"
#include "platform/ui/controls.h"
#include "platform/ui/display_window.h"
#include "platform/ui/view_controller.h"

// What the last save did, for the desktop's own reporting (the alert, the headless mode's
// output). Main thread only.
struct SaveReport {
  int segments = 0;                     // clips the save set out to make
  std::vector<std::string> albumPaths;  // where the finished clips landed, in order
  // One sentence for each clip that was not saved or is shorter than its span (naming the clip
  // and the reason), or for the whole save when nothing could be cut.
  std::vector<std::string> problems;
  // The source's tracks the clips leave out (the file type cannot hold them), one sentence each.
  std::vector<std::string> leftOut;
  bool finished = false;  // the overlay has gone and the work has ended
};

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
  std::shared_ptr<platform::ExportSession> exportSession() const;
  void setExportSession(std::shared_ptr<platform::ExportSession> session);
  const std::shared_ptr<platform::Timer>& timer() const { return timer_; }
  bool isPlaying() const { return isPlaying_; }
  double videoPlaybackPosition() const { return videoPlaybackPosition_; }
  int64_t timeLength() const { return timeLength_; }
  int64_t currentLength() const { return currentLength_; }
  const SaveReport& saveReport() const { return saveReport_; }

  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;
  int preferredStatusBarStyle() const override { return 1; }

  void initData();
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
  // what its button would, and nothing while the button is disabled or the overlay is up; while
  // the "Saved" alert is shown, return or escape dismisses it.
  void keyPressed(const platform::KeyEvent& key);

 private:
  std::shared_ptr<VideoController> self();
  // Runs on the global queue: exports each segment in turn.
  void exportSegments(const std::vector<double>& boundaries);
  // Moves a finished clip from its temporary name into the album as `name`.
  void saveToAlbum(const std::string& path, const std::string& name, size_t clip, const std::string& shortfall);
  void finishSave();
  // A clip's number and name, for the report ("Clip 2 (Beach 0m03.50s-0m07.00s)").
  std::string clipLabel(size_t clip) const;
  // Whether a cut at `seconds` would only repeat a boundary: the start, an earlier cut, the end.
  bool isBoundary(float seconds);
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
  mutable std::mutex exportMutex_;
  std::shared_ptr<platform::ExportSession> exportSession_;
  std::shared_ptr<platform::Timer> timer_;
  bool isPlaying_ = false;
  double videoPlaybackPosition_ = 0;
  int64_t timeLength_ = 0;
  int64_t currentLength_ = 0;
  SaveReport saveReport_;
  std::vector<double> saveBoundaries_;  // of the save in progress (main thread)
};
