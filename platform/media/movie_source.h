#pragma once
// MovieSource: a movie file open for reading, the one way the media layer opens one (the asset,
// the thumbnails, the sound output, the export). Opening reads the file's streams and picks the
// movie's main picture and main sound by the timeline's rule (media_timeline.h), so every reader
// takes the same streams; the file closes when the source goes. Internal to the media layer; one
// thread at a time.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/result.h"

struct AVFormatContext;
struct AVStream;

namespace platform {

class MovieSource {
 public:
  // Opens `path`; why not, in a few words for people ("the file does not exist", "it is not a
  // movie (its format is unknown)"), when it cannot.
  static Result<MovieSource> open(const std::string& path);
  // Whether `path` is a file this process can read, without reading it as a movie; why not, in
  // the same words as open().
  static Result<void> checkFile(const std::string& path);
  ~MovieSource();
  MovieSource(MovieSource&& other) noexcept;
  MovieSource& operator=(MovieSource&& other) noexcept;
  MovieSource(const MovieSource&) = delete;
  MovieSource& operator=(const MovieSource&) = delete;

  AVFormatContext* format() const { return format_; }
  AVStream* stream(int index) const;
  // The movie's main picture and main sound (never a cover); -1 when it has none.
  int video() const { return video_; }
  int audio() const { return audio_; }
  // The movie's time zero in ticks of stream `index`. The first call may read packets (AVI keeps
  // no presentation times, so the first picture's is found by reading on): seek before reading
  // anything after it.
  int64_t timeZero(int index);

 private:
  explicit MovieSource(AVFormatContext* format);

  AVFormatContext* format_ = nullptr;
  int video_ = -1;
  int audio_ = -1;
  int zeroStream_ = -1;          // the stream time zero comes from (the picture, else the sound)
  std::optional<int64_t> zero_;  // in its ticks, once found
};

}  // namespace platform
