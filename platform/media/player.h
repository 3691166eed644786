#pragma once
// Player: plays a movie. Playback time runs on the Clock (so tests move it by hand); a worker
// thread decodes the frame for the current time, so the main thread only draws the latest
// picture. Seeks have zero tolerance: the exact frame at the time is shown, playing or paused.
// Audio goes to the sound device (SDL) in step with the clock; a machine without one plays
// silently. At the end the player rests on the last frame.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/media/asset.h"
#include "platform/media/image_generator.h"
#include "platform/ui/view.h"

namespace platform {

class Player {
 public:
  enum class ActionAtItemEnd { None };

  explicit Player(std::shared_ptr<Asset> asset);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  void play();
  void pause();
  bool isPlaying() const;
  MediaTime currentTime() const;
  // Moves to `time` (clamped to the movie); `completion` runs on the main queue once the frame
  // at that time is ready.
  void seekToTime(MediaTime time, std::function<void(bool finished)> completion = nullptr);
  ActionAtItemEnd actionAtItemEnd = ActionAtItemEnd::None;

  // The picture for the current time (null until the first one is decoded). Each movie frame is
  // converted once: while it stays on screen the same picture is answered.
  std::shared_ptr<Image> currentImage() const;
  const std::shared_ptr<Asset>& asset() const { return asset_; }
  // Width in pixels the pictures are decoded at (0: the movie's own).
  void setPictureWidth(double pixels);
  // The box in pixels the pictures are decoded to fit, keeping their shape (0: no limit that
  // way). A view asks for the size it shows them at, so a frame is scaled only once.
  void setPictureSize(Size pixels);
  // Runs on the main queue each time a new picture is ready (a view marks itself for drawing).
  void setPictureObserver(std::function<void()> observer);

 private:
  double positionLocked() const;
  void work();
  void startAudioLocked(double from);
  void stopAudioLocked();

  std::shared_ptr<Asset> asset_;
  ImageGenerator generator_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool playing_ = false;
  bool stop_ = false;
  double base_ = 0;       // movie seconds at `baseClock_`
  double baseClock_ = 0;  // Clock monotonic seconds when playback (re)started
  double shownFor_ = -1;  // movie time of the published picture
  std::shared_ptr<Image> image_;
  std::vector<std::function<void(bool)>> seekCompletions_;
  uint64_t seekGeneration_ = 0;  // counts the seeks asked for
  uint64_t seekShown_ = 0;       // the last of them whose picture is published
  Size pictureSize_;             // read by the worker under the lock before each decode
  std::function<void()> pictureObserver_;
  std::unique_ptr<class AudioOutput> audio_;
  std::thread worker_;
};

// A view that draws a player's picture aspect-fit inside its bounds. It asks the player for
// pictures of the size it shows them at (in the canvas's pixels) and draws them on whole pixels,
// so a frame reaches the screen as a plain copy; it is marked for drawing when a new one is ready.
class PlayerLayerView : public View {
 public:
  explicit PlayerLayerView(std::shared_ptr<Player> player, Rect frame = {});
  std::shared_ptr<Player> player;
  void drawContent(Canvas& canvas) override;
  void digestContent(Digest& digest) const override;

 private:
  std::weak_ptr<Player> observed_;  // the player whose new pictures mark this view
  Size requested_;                  // the picture size last asked of it
};

}  // namespace platform
