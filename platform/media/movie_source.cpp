/*
 * Opens a movie file through FFmpeg after first checking it as a plain readable file, so each
 * failure gets words for people, then probes its streams and picks the main picture and sound. The
 * source owns the format context: moving hands it over and destruction closes it. Time zero is
 * found once, on the first request, from the picture stream (else the sound, else the one asked
 * for), and is then rescaled for whichever stream asks.
 */
#include "platform/media/movie_source.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/media/media_log.h"
#include "platform/media/media_timeline.h"

namespace platform {

Result<void> MovieSource::checkFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return Failure("the file does not exist");
  if (!std::filesystem::is_regular_file(path, error)) return Failure("it is not a file");
  if (::access(path.c_str(), R_OK) != 0) return Failure("it cannot be read (permission denied)");
  return {};
}

Result<MovieSource> MovieSource::open(const std::string& path) {
  routeMediaLibraryLog();
  // Checked first so that a missing or unreadable file is named as such instead of being reported
  // as an unknown format.
  if (auto file = checkFile(path); !file) return file.error();
  AVFormatContext* format = nullptr;
  if (int opened = avformat_open_input(&format, path.c_str(), nullptr, nullptr); opened != 0) {
    return Failure(opened == AVERROR(EACCES) ? "it cannot be read (permission denied)"
                                             : "it is not a movie (its format is unknown)");
  }
  MovieSource source(format);  // closes the file on every way out
  // Probing fills the codec parameters, such as channels and sample rate, that the stream choice
  // below checks.
  if (avformat_find_stream_info(format, nullptr) < 0) return Failure("it holds no readable streams");
  source.video_ = mainVideoStream(format);
  source.audio_ = mainAudioStream(format);
  return source;
}

MovieSource::MovieSource(AVFormatContext* format) : format_(format) {}

MovieSource::~MovieSource() { avformat_close_input(&format_); }

MovieSource::MovieSource(MovieSource&& other) noexcept
    : format_(std::exchange(other.format_, nullptr)),
      video_(other.video_),
      audio_(other.audio_),
      zeroStream_(other.zeroStream_),
      zero_(other.zero_) {}

MovieSource& MovieSource::operator=(MovieSource&& other) noexcept {
  if (this != &other) {
    avformat_close_input(&format_);
    format_ = std::exchange(other.format_, nullptr);
    video_ = other.video_;
    audio_ = other.audio_;
    zeroStream_ = other.zeroStream_;
    zero_ = other.zero_;
  }
  return *this;
}

AVStream* MovieSource::stream(int index) const { return format_->streams[index]; }

int64_t MovieSource::timeZero(int index) {
  if (!zero_) {
    zeroStream_ = video_ >= 0 ? video_ : audio_ >= 0 ? audio_ : index;
    zero_ = timelineOrigin(format_, zeroStream_);
  }
  // Example: a zero of 3003 in a 1/90000 stream, asked for in 1/48000 ticks, gives 1601.6, which
  // rounds to 1602.
  return av_rescale_q(*zero_, stream(zeroStream_)->time_base, stream(index)->time_base);
}

}  // namespace platform
