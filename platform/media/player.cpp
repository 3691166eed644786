#include "platform/media/player.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/clock.h"
#include "platform/media/audio_output.h"

namespace platform {

Player::Player(std::shared_ptr<Asset> asset) : asset_(std::move(asset)), generator_(asset_) {
  generator_.appliesPreferredTrackTransform = true;
  if (asset_ && asset_->hasAudio()) audio_ = AudioOutput::open(asset_->path());
  worker_ = std::thread([this] { work(); });
  seekToTime(MediaTime::zero());
}

Player::~Player() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
  audio_.reset();
}

void Player::setPictureWidth(double pixels) {
  std::lock_guard lock(mutex_);
  pictureWidth_ = pixels;
  shownFor_ = -1;  // decode the current picture again at the new size
  wake_.notify_all();
}

double Player::positionLocked() const {
  double duration = asset_ ? asset_->duration().seconds() : 0;
  double position = playing_ ? base_ + (Clock::monotonicSeconds() - baseClock_) : base_;
  return std::clamp(position, 0.0, duration);
}

MediaTime Player::currentTime() const {
  std::lock_guard lock(mutex_);
  return MediaTime::withSeconds(positionLocked(), 600);
}

bool Player::isPlaying() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

void Player::startAudioLocked(double from) {
  if (audio_) audio_->start(from);
}

void Player::stopAudioLocked() {
  if (audio_) audio_->stop();
}

void Player::play() {
  std::lock_guard lock(mutex_);
  if (playing_) return;
  double duration = asset_ ? asset_->duration().seconds() : 0;
  if (base_ >= duration) return;  // rests on the last frame at the end
  baseClock_ = Clock::monotonicSeconds();
  playing_ = true;
  startAudioLocked(base_);
  wake_.notify_all();
}

void Player::pause() {
  std::lock_guard lock(mutex_);
  if (!playing_) return;
  base_ = positionLocked();
  playing_ = false;
  stopAudioLocked();
}

void Player::seekToTime(MediaTime time, std::function<void(bool)> completion) {
  std::lock_guard lock(mutex_);
  double duration = asset_ ? asset_->duration().seconds() : 0;
  base_ = std::clamp(time.seconds(), 0.0, duration);
  baseClock_ = Clock::monotonicSeconds();
  seekTarget_ = base_;
  if (completion) seekCompletions_.push_back(std::move(completion));
  if (playing_) startAudioLocked(base_);
  wake_.notify_all();
}

std::shared_ptr<Image> Player::currentImage() const {
  std::lock_guard lock(mutex_);
  return image_;
}

// Decodes the picture for the current time whenever it changes; off the main thread.
void Player::work() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    double duration = asset_ ? asset_->duration().seconds() : 0;
    double target = positionLocked();
    if (playing_ && target >= duration) {
      base_ = duration;  // the end: stop and rest on the last frame
      playing_ = false;
      stopAudioLocked();
    }
    bool seeking = seekTarget_ >= 0;
    if (seeking || target != shownFor_) {
      double width = pictureWidth_;
      lock.unlock();
      generator_.maximumSize = {width, 0};  // the generator is the worker's alone
      // Just before the end, so the last frame (not nothing) is found.
      double at = std::min(target, std::max(0.0, duration - 1e-3));
      auto image =
          asset_ && asset_->hasVideo() ? generator_.copyImageAtTime(MediaTime::withSeconds(at, 90000)) : nullptr;
      lock.lock();
      image_ = image;
      shownFor_ = target;
      if (seeking && seekTarget_ == target) {
        seekTarget_ = -1;
        auto completions = std::move(seekCompletions_);
        seekCompletions_.clear();
        for (auto& completion : completions) {
          DispatchQueue::main()->async([completion] { completion(true); });
        }
      }
      continue;
    }
    // Playing: look again after a short while (Clock time moves on); paused: wait to be woken.
    if (playing_) {
      wake_.wait_for(lock, std::chrono::milliseconds(5));
    } else {
      wake_.wait(lock);
    }
  }
}

PlayerLayerView::PlayerLayerView(std::shared_ptr<Player> player_, Rect frame)
    : View(frame), player(std::move(player_)) {}

void PlayerLayerView::drawContent(Canvas& canvas) {
  auto image = player ? player->currentImage() : nullptr;
  if (!image) return;
  Size size = image->size();
  if (size.width <= 0 || size.height <= 0) return;
  double fit = std::min(bounds().width() / size.width, bounds().height() / size.height);
  double w = size.width * fit, h = size.height * fit;
  canvas.drawImage(*image, {(bounds().width() - w) / 2, (bounds().height() - h) / 2, w, h});
}

}  // namespace platform
