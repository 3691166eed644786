#include "app/sa_video_range_slider.h"

#include <algorithm>
#include <cmath>

#include "app/color_util.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/media/asset.h"

using platform::Rect;
using platform::View;

SAVideoRangeSlider::SAVideoRangeSlider(Rect frame) : View(frame) {
  double w = frame.width(), h = frame.height();
  builtWidth_ = w;
  contentView_ = View::make<View>(Rect{0, 0, w, h});
  addSubview(contentView_);

  bgView_ = View::make<View>(Rect{kTrackInset, 0, w - 2 * kTrackInset, h});
  bgView_->borderWidth = 0.5;
  bgView_->borderColor = platform::Color::lightGray(0.8);
  bgView_->cornerRadius = 5;
  bgView_->clipsToBounds = true;
  contentView_->addSubview(bgView_);

  splitView_ = View::make<SplitView>(bgView_->frame());
  splitView_->userInteractionEnabled = true;
  contentView_->addSubview(splitView_);

  // The handle lets touches through to the strip's recognisers, so a drag may start on it.
  splitLabel_ = View::make<View>(Rect{kTrackInset, -4, 3, h + 8});
  splitLabel_->backgroundColor = ColorUtil::mainColor();
  splitLabel_->cornerRadius = 1.5;
  splitLabel_->clipsToBounds = true;
  splitLabel_->userInteractionEnabled = false;
  addSubview(splitLabel_);

  // The recognisers reach the strip through a raw pointer: they live in its own subview.
  auto pan = std::make_shared<platform::PanGestureRecognizer>();
  pan->addTarget([this](platform::GestureRecognizer& recognizer) { handlePan(recognizer); });
  contentView_->addGestureRecognizer(pan);
  auto tap = std::make_shared<platform::TapGestureRecognizer>();
  tap->addTarget([this](platform::GestureRecognizer& recognizer) { tapPan(recognizer); });
  contentView_->addGestureRecognizer(tap);
}

void SAVideoRangeSlider::layoutSubviews() {
  View::layoutSubviews();
  double w = bounds().width(), h = bounds().height();
  if (w == builtWidth_ || w <= 2 * kTrackInset) return;
  // A new width (the window was resized): the geometry is built again for it, the handle keeps
  // its time and the row of thumbnails is made anew.
  builtWidth_ = w;
  double time = getCurrentTime();
  contentView_->setFrame({0, 0, w, h});
  bgView_->setFrame({kTrackInset, 0, w - 2 * kTrackInset, h});
  splitView_->setFrame(bgView_->frame());
  setCurrentTime(static_cast<float>(time));
  if (!videoUrl_.empty()) showRange(visibleStart_, visibleSpan_);
}

void SAVideoRangeSlider::setVideoUrl(const std::string& url) {
  videoUrl_ = url;
  getMovieFrame();
}

void SAVideoRangeSlider::setDurationSeconds(float seconds) {
  durationSeconds_ = seconds;
  splitView_->setDurationSeconds(seconds);
}

double SAVideoRangeSlider::getCurrentTime() const {
  double track = trackWidth();
  if (track <= 0) return 0;
  double x = std::min(splitLabel_->frame().x() - kTrackInset, track);
  return visibleStart_ + x / track * visibleSpan();
}

void SAVideoRangeSlider::setCurrentTime(float seconds) {
  currentTime_ = seconds;
  float shown = std::max(std::min(seconds, durationSeconds_), 0.0f);
  double at = static_cast<double>(shown);
  // Zoomed: a time outside the stretch shown brings the stretch to it.
  if (visibleSpan_ > 0 && (at < visibleStart_ || at > visibleStart_ + visibleSpan_)) {
    double start = at < visibleStart_ ? at - 0.9 * visibleSpan_ : at - 0.1 * visibleSpan_;
    showRange(start, visibleSpan_);
  }
  // Without a duration there is no time to show: the handle rests at the start.
  double span = visibleSpan();
  double fraction = durationSeconds_ > 0 && span > 0 ? (at - visibleStart_) / span : 0.0;
  Rect frame = splitLabel_->frame();
  frame.origin.x = fraction * trackWidth() + kTrackInset;
  splitLabel_->setFrame(frame);
}

void SAVideoRangeSlider::zoomIn() {
  double duration = static_cast<double>(durationSeconds_);
  double narrowest = std::min(duration, trackWidth() * 0.005);
  double span = std::max(narrowest, visibleSpan() / 4);
  if (duration <= 0 || span >= visibleSpan()) return;
  double handle = getCurrentTime();
  showRange(handle - (handle - visibleStart_) * span / visibleSpan(), span);
  setCurrentTime(static_cast<float>(handle));
}

void SAVideoRangeSlider::zoomOut() {
  if (visibleSpan_ <= 0) return;
  double handle = getCurrentTime();
  double span = visibleSpan_ * 4;
  showRange(handle - (handle - visibleStart_) * span / visibleSpan_, span);
  setCurrentTime(static_cast<float>(handle));
}

void SAVideoRangeSlider::zoomAll() {
  if (visibleSpan_ <= 0) return;
  double handle = getCurrentTime();
  showRange(0, 0);
  setCurrentTime(static_cast<float>(handle));
}

void SAVideoRangeSlider::showRange(double start, double span) {
  double duration = static_cast<double>(durationSeconds_);
  if (span >= duration) span = 0;  // the whole movie
  visibleSpan_ = span;
  visibleStart_ = span > 0 ? std::clamp(start, 0.0, duration - span) : 0;
  splitView_->setVisibleRange(visibleStart_, visibleSpan_);
  // A new row: the old thumbnails go, and any still being made for them are dropped.
  for (const auto& thumbnail : std::vector<std::shared_ptr<View>>(bgView_->subviews()))
    thumbnail->removeFromSuperview();
  int count = static_cast<int>(std::ceil(trackWidth() / kThumbnailStep));
  thumbnailCount_ = count;
  makeThumbnails(1, count, picWidth_, rowHeight_);
}

void SAVideoRangeSlider::addSplit() { splitView_->addSplit(static_cast<float>(getCurrentTime())); }

void SAVideoRangeSlider::undo() { splitView_->undo(); }

std::vector<float> SAVideoRangeSlider::getAllSplits() const { return splitView_->getAllSplits(); }

void SAVideoRangeSlider::moveHandleToTouch(platform::GestureRecognizer& recognizer) {
  double x = recognizer.locationInView(contentView_.get()).x;
  x = std::min(std::max(x, kTrackInset), trackWidth() + kTrackInset);
  Rect frame = splitLabel_->frame();
  frame.origin.x = x;
  splitLabel_->setFrame(frame);
}

void SAVideoRangeSlider::notifyDelegate() {
  double time = getCurrentTime();
  if (auto target = delegate.lock()) target->videoRange(*this, time);
}

void SAVideoRangeSlider::handlePan(platform::GestureRecognizer& recognizer) {
  auto state = recognizer.state();
  if (state != platform::GestureState::Began && state != platform::GestureState::Changed) return;
  moveHandleToTouch(recognizer);
  if (state == platform::GestureState::Changed) notifyDelegate();
}

void SAVideoRangeSlider::tapPan(platform::GestureRecognizer& recognizer) {
  if (recognizer.state() != platform::GestureState::Ended) return;
  moveHandleToTouch(recognizer);
  notifyDelegate();
}

void SAVideoRangeSlider::getMovieFrame() {
  using platform::Image;
  using platform::ImageView;
  using platform::MediaTime;
  double bgW = bgView_->frame().width();
  int count = static_cast<int>(std::ceil(bgW / kThumbnailStep));
  thumbnailCount_ = 0;

  auto asset = platform::Asset::assetWithURL(videoUrl_);
  imageGenerator_ = std::make_shared<platform::ImageGenerator>(asset);
  imageGenerator_->maximumSize = {2 * bgW, 2 * bgView_->frame().height()};
  imageGenerator_->apertureMode = "production";
  imageGenerator_->appliesPreferredTrackTransform = true;

  picWidth_ = static_cast<int>(kThumbnailStep);
  if (auto first = imageGenerator_->copyImageAtTime(MediaTime::zero())) {
    auto image = (*first)->withScale(2.0);
    double width = image->size().width * kThumbnailRowHeight / image->size().height;
    auto view = View::make<ImageView>(image, Rect{0, 0, width, image->size().height});
    view->backgroundColor = platform::Color::red_();
    bgView_->addSubview(view);
    picWidth_ = static_cast<int>(width);
    rowHeight_ = image->size().height;
    thumbnailCount_ = 1;
  }
  setDurationSeconds(static_cast<float>(asset->duration().seconds()));
  if (count < 2) return;
  thumbnailCount_ += count - 1;
  // The other frames are made on a background queue, in order, so the editor shows at once.
  makeThumbnails(2, count, picWidth_, thumbnailCount_ == count ? rowHeight_ : 0);
}

void SAVideoRangeSlider::makeThumbnails(int first, int count, int picWidth, double rowHeight) {
  using platform::Image;
  using platform::ImageView;
  using platform::MediaTime;
  if (!imageGenerator_) return;
  uint64_t row = ++row_;
  std::weak_ptr<View> weakSelf = weak_from_this();
  auto generator = imageGenerator_;
  double start = visibleStart_, span = visibleSpan();
  auto track = trackWidth();
  // Views that start beyond the track's right edge are clipped away entirely; they keep their
  // place in the row but no frame is decoded for them (past the movie's end that costs most).
  thumbnailQueue_->async([weakSelf, generator, start, span, track, first, count, picWidth, rowHeight, row] {
    for (int i = first; i <= count; ++i) {
      auto alive = std::static_pointer_cast<SAVideoRangeSlider>(weakSelf.lock());
      if (!alive || alive->row_ != row) return;  // gone, or a newer row was begun
      alive.reset();
      int x = (i - 1) * picWidth;
      std::shared_ptr<Image> image;
      if (x < track) {
        // The time its left edge stands for, in the strip's single precision.
        float time =
            static_cast<float>(start) + static_cast<float>(span) * static_cast<float>(x) / static_cast<float>(track);
        auto picture = generator->copyImageAtTime(MediaTime::withSeconds(static_cast<double>(time), 600));
        if (picture) image = (*picture)->withScale(2.0);
      }
      double width = i == count ? picWidth - 6 : picWidth;
      double height = image ? image->size().height : rowHeight;
      platform::DispatchQueue::main()->async([weakSelf, image, x, width, height, row] {
        auto self = std::static_pointer_cast<SAVideoRangeSlider>(weakSelf.lock());
        if (!self || self->row_ != row) return;
        auto view = View::make<ImageView>(image, Rect{static_cast<double>(x), 0, width, height});
        view->contentMode = platform::ContentMode::ScaleToFill;
        self->bgView_->addSubview(view);
      });
    }
  });
}
