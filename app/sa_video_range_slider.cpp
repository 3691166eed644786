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
  return x / track * static_cast<double>(durationSeconds_);
}

void SAVideoRangeSlider::setCurrentTime(float seconds) {
  currentTime_ = seconds;
  float shown = std::max(std::min(seconds, durationSeconds_), 0.0f);
  // Without a duration there is no time to show: the handle rests at the start.
  double fraction = durationSeconds_ > 0 ? static_cast<double>(shown / durationSeconds_) : 0.0;
  Rect frame = splitLabel_->frame();
  frame.origin.x = fraction * trackWidth() + kTrackInset;
  splitLabel_->setFrame(frame);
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

  int picWidth = static_cast<int>(kThumbnailStep);
  if (auto first = imageGenerator_->copyImageAtTime(MediaTime::zero())) {
    auto image = (*first)->withScale(2.0);
    double width = image->size().width * kThumbnailRowHeight / image->size().height;
    auto view = View::make<ImageView>(image, Rect{0, 0, width, image->size().height});
    view->backgroundColor = platform::Color::red_();
    bgView_->addSubview(view);
    picWidth = static_cast<int>(width);
    thumbnailCount_ = 1;
  }
  setDurationSeconds(static_cast<float>(asset->duration().seconds()));
  if (count < 2) return;
  thumbnailCount_ += count - 1;

  // The other frames are made on a background queue, in order, so the editor shows at once;
  // each is added to the track on the main queue as it is ready.
  std::weak_ptr<View> weakSelf = weak_from_this();
  auto generator = imageGenerator_;
  float duration = durationSeconds_;
  auto track = bgW;
  // Views that start beyond the track's right edge are clipped away entirely; they keep their
  // place in the row but no frame is decoded for them (past the movie's end that costs most).
  double rowHeight = thumbnailCount_ == count ? bgView_->subviews().front()->frame().height() : 0;
  platform::DispatchQueue::global()->async([weakSelf, generator, duration, track, count, picWidth, rowHeight] {
    for (int i = 2; i <= count; ++i) {
      if (weakSelf.expired()) return;
      int x = (i - 1) * picWidth;
      std::shared_ptr<Image> image;
      if (x < track) {
        float time = duration * static_cast<float>(x) / static_cast<float>(track);
        auto picture = generator->copyImageAtTime(MediaTime::withSeconds(static_cast<double>(time), 600));
        if (picture) image = (*picture)->withScale(2.0);
      }
      double width = i == count ? picWidth - 6 : picWidth;
      double height = image ? image->size().height : rowHeight;
      platform::DispatchQueue::main()->async([weakSelf, image, x, width, height] {
        auto self = std::static_pointer_cast<SAVideoRangeSlider>(weakSelf.lock());
        if (!self) return;
        auto view = View::make<ImageView>(image, Rect{static_cast<double>(x), 0, width, height});
        view->contentMode = platform::ContentMode::ScaleToFill;
        self->bgView_->addSubview(view);
      });
    }
  });
}
