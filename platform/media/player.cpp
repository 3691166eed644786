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

void Player::setPictureWidth(double pixels) { setPictureSize({pixels, 0}); }

void Player::setPictureSize(Size pixels) {
  std::lock_guard lock(mutex_);
  pictureSize_ = pixels;
  shownFor_ = -1;  // decode the current picture again at the new size
  wake_.notify_all();
}

void Player::setPictureObserver(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  pictureObserver_ = std::move(observer);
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
  ++seekGeneration_;
  if (completion) seekCompletions_.push_back(std::move(completion));
  if (playing_) startAudioLocked(base_);
  wake_.notify_all();
}

std::shared_ptr<Image> Player::currentImage() const {
  std::lock_guard lock(mutex_);
  return image_;
}

// Decodes the picture for the current time whenever it changes; off the main thread. While
// playing it sleeps until the next frame is due.
void Player::work() {
  std::unique_lock lock(mutex_);
  std::optional<double> nextFrame;  // movie seconds
  while (!stop_) {
    double duration = asset_ ? asset_->duration().seconds() : 0;
    double target = positionLocked();
    if (playing_ && target >= duration) {
      base_ = duration;  // the end: stop and rest on the last frame
      playing_ = false;
      stopAudioLocked();
    }
    bool seeking = seekShown_ != seekGeneration_;
    // While playing, the picture changes when the next frame is due (unknown: look every 5 ms).
    double redecodeAt = nextFrame.value_or(shownFor_ + 0.005);
    if (seeking || shownFor_ < 0 || (playing_ ? target >= redecodeAt : target != shownFor_)) {
      Size size = pictureSize_;
      uint64_t generation = seekGeneration_;
      lock.unlock();
      generator_.maximumSize = size;  // the generator is the worker's alone
      // Just before the end, so the last frame (not nothing) is found.
      double at = std::min(target, std::max(0.0, duration - 1e-3));
      std::shared_ptr<Image> image;
      if (asset_ && asset_->hasVideo()) {
        if (auto made = generator_.copyImageAtTime(MediaTime::withSeconds(at, 90000))) image = *made;
      }
      auto next = generator_.nextFrameTime();
      nextFrame = next ? std::optional<double>(next->seconds()) : std::nullopt;
      lock.lock();
      if (image != image_ && pictureObserver_) DispatchQueue::main()->async(pictureObserver_);
      image_ = image;
      shownFor_ = target;
      // A seek is done once a picture decoded after it is shown (playing, a hair past its time).
      if (seeking && generation == seekGeneration_) {
        seekShown_ = generation;
        auto completions = std::move(seekCompletions_);
        seekCompletions_.clear();
        for (auto& completion : completions) {
          DispatchQueue::main()->async([completion] { completion(true); });
        }
      }
      continue;
    }
    // Playing: look again when the next frame (or the end) is due by the Clock, at most a
    // twentieth of a second ahead so a moved manual clock is noticed; paused: wait to be woken.
    if (playing_) {
      double wait = std::clamp(std::min(redecodeAt, duration) - target + 1e-4, 1e-3, 0.05);
      wake_.wait_for(lock, std::chrono::duration<double>(wait));
    } else {
      wake_.wait(lock);
    }
  }
}

}  // namespace platform
