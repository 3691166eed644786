#pragma once
// SAVideoRangeSlider: the editor's strip: a row of still frames of the movie, a thin position
// handle the user drags or taps to choose a time, and the split points with their markers. The
// inner geometry is built once from the creation frame: the track starts 10 points in and is
// 20 points narrower than the strip; the handle's left edge stands for its time.

#include <memory>
#include <string>
#include <vector>

#include "app/split_view.h"
#include "platform/media/image_generator.h"
#include "platform/ui/controls.h"
#include "platform/ui/gesture_recognizer.h"

class SAVideoRangeSlider;

class SAVideoRangeSliderDelegate {
 public:
  virtual ~SAVideoRangeSliderDelegate() = default;
  // The user moved the handle to `position` seconds.
  virtual void videoRange(SAVideoRangeSlider& slider, double position) {
    (void)slider;
    (void)position;
  }
};

class SAVideoRangeSlider : public platform::View {
 public:
  explicit SAVideoRangeSlider(platform::Rect frame);

  static constexpr double kTrackInset = 10;
  // The step of the thumbnail count (one per 25 points of track).
  static constexpr double kThumbnailStep = 25;
  // The width the first thumbnail is scaled to is image width x 70 / image height.
  static constexpr double kThumbnailRowHeight = 70;

  std::weak_ptr<SAVideoRangeSliderDelegate> delegate;

  const std::string& videoUrl() const { return videoUrl_; }
  // Stores the movie and builds its thumbnails and duration.
  void setVideoUrl(const std::string& url);

  float durationSeconds() const { return durationSeconds_; }
  void setDurationSeconds(float seconds);
  float currentTime() const { return currentTime_; }
  // Moves the handle to the time (clamped to the movie); never tells the delegate.
  void setCurrentTime(float seconds);
  // The handle's time in seconds.
  double getCurrentTime() const;

  // Records the handle's time as a split point.
  void addSplit();
  void undo();
  std::vector<float> getAllSplits() const;

  const std::shared_ptr<platform::ImageGenerator>& imageGenerator() const { return imageGenerator_; }
  const std::shared_ptr<platform::View>& contentView() const { return contentView_; }
  const std::shared_ptr<platform::View>& bgView() const { return bgView_; }
  const std::shared_ptr<SplitView>& splitView() const { return splitView_; }
  const std::shared_ptr<platform::View>& splitLabel() const { return splitLabel_; }
  // How many thumbnails the row will hold once every one has been made (0 until a movie is set).
  int thumbnailCount() const { return thumbnailCount_; }

  void handlePan(platform::GestureRecognizer& recognizer);
  void tapPan(platform::GestureRecognizer& recognizer);

 private:
  void getMovieFrame();
  double trackWidth() const { return bgView_->bounds().width(); }
  // Clamps a touch's x to the track and puts the handle's left edge there.
  void moveHandleToTouch(platform::GestureRecognizer& recognizer);
  void notifyDelegate();

  std::string videoUrl_;
  float durationSeconds_ = 0;
  float currentTime_ = 0;
  int thumbnailCount_ = 0;
  std::shared_ptr<platform::ImageGenerator> imageGenerator_;
  std::shared_ptr<platform::View> contentView_;
  std::shared_ptr<platform::View> bgView_;
  std::shared_ptr<SplitView> splitView_;
  std::shared_ptr<platform::View> splitLabel_;
};
