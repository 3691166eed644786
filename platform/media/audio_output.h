#pragma once
// AudioOutput: a movie's main sound played on the sound device (SDL): read by a SoundReader
// (decoded, resampled to 16-bit stereo at 44.1 kHz) and queued about a second ahead by its own
// thread. The device is open only while sound plays: SDL's device thread keeps writing silence
// to an open device even when it is paused. Internal to the player.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace platform {

class AudioOutput {
 public:
  // Nothing when the movie has no sound or no device can play it.
  static std::unique_ptr<AudioOutput> open(const std::string& path);
  ~AudioOutput();

  // Plays from `seconds` (movie time), dropping what was queued.
  void start(double seconds);
  void stop();

 private:
  AudioOutput() = default;
  void feed(double from);
  static unsigned openDevice();

  unsigned device_ = 0;  // while playing
  std::string path_;
  std::atomic<bool> running_{false};
  std::thread feeder_;
};

}  // namespace platform
