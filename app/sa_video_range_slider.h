#pragma once
// SAVideoRangeSlider: the editor's strip: a row of still frames of the movie, a thin position
// handle the user drags or taps to choose a time, and the split points with their markers. The
// inner geometry is built from the creation frame, and again when the strip's width changes (the
// window was resized): the track starts 10 points in and is 20 points narrower than the strip;
// the handle's left edge stands for its time.
//
// On the desktop the strip can zoom around the handle (a long movie gives tens of seconds per
// point otherwise): the track then shows a stretch of the movie, with its own thumbnails, and
// follows the handle when it leaves that stretch.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/split_view.h"
#include "platform/dispatch/dispatch_queue.h"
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

  // Zooming: the track shows a quarter as much (at most 5 ms a point), four times as much (at
  // most the whole movie), or the whole movie; the handle stays where it stands on the track.
  void zoomIn();
  void zoomOut();
  void zoomAll();
  // The stretch shown: its start and length in seconds (the whole movie unless zoomed).
  double visibleStart() const { return visibleStart_; }
  double visibleSpan() const { return visibleSpan_ > 0 ? visibleSpan_ : static_cast<double>(durationSeconds_); }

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
  void layoutSubviews() override;

 private:
  void getMovieFrame();
  // Makes the thumbnails of the stretch shown, from the `first`th on (1-based), on a background
  // queue; each is added to the track on the main queue unless a newer row was begun meanwhile.
  void makeThumbnails(int first, int count, int picWidth, double rowHeight);
  // Shows [start, start + span) of the movie (span 0: all of it), with new thumbnails.
  void showRange(double start, double span);
  double trackWidth() const { return bgView_->bounds().width(); }
  // Clamps a touch's x to the track and puts the handle's left edge there.
  void moveHandleToTouch(platform::GestureRecognizer& recognizer);
  void notifyDelegate();

  std::string videoUrl_;
  float durationSeconds_ = 0;
  float currentTime_ = 0;
  int thumbnailCount_ = 0;
  int picWidth_ = static_cast<int>(kThumbnailStep);
  double rowHeight_ = 0;
  // Counts the thumbnail rows begun; an older row's late thumbnails are dropped (read by the
  // thumbnail queue).
  std::atomic<uint64_t> row_{0};
  // Rows are made one after another: the generator is used by one thread at a time.
  std::shared_ptr<platform::DispatchQueue> thumbnailQueue_ = platform::DispatchQueue::serial("snipreel.thumbnails");
  double builtWidth_ = 0;
  double visibleStart_ = 0;
  double visibleSpan_ = 0;  // 0: the whole movie
  std::shared_ptr<platform::ImageGenerator> imageGenerator_;
  std::shared_ptr<platform::View> contentView_;
  std::shared_ptr<platform::View> bgView_;
  std::shared_ptr<SplitView> splitView_;
  std::shared_ptr<platform::View> splitLabel_;
};
