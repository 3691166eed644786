#pragma once
// SoundReader: a movie's main sound (the stream an export copies, never a commentary the file
// lists first), decoded from a time on and resampled to interleaved 16-bit stereo at 44.1 kHz,
// placed on the movie's timeline. What the sound output plays. Internal to the media layer; one
// thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class SoundReader {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kChannels = 2;

  // Ready to read from `seconds` (movie time); nothing when the movie cannot be read or holds no
  // sound that can be decoded.
  static std::unique_ptr<SoundReader> open(const std::string& path, double seconds);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  // The movie's stream it decodes.
  int stream() const;
  // The samples of the next packet read (left and right interleaved; none when that packet holds
  // nothing at or after the start), beginning with the frame that holds the start; nothing at
  // the end of the movie.
  std::optional<std::vector<int16_t>> next();

 private:
  struct Contexts;
  explicit SoundReader(std::unique_ptr<Contexts> contexts, double from);

  std::unique_ptr<Contexts> c_;
  double from_;
};

}  // namespace platform
