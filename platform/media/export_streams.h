#pragma once
// What an export needs of FFmpeg besides the copying itself: the streams it copies, the file types
// that can hold them (found by setting a muxer up over a memory buffer), the copies of the streams
// added to the file, and the number of audio frames a decoder needs before a cut. Internal to the
// media layer; FFmpeg's types stay inside it.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/result.h"

namespace platform {

inline constexpr AVRational kMicroseconds{1, 1000000};

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// FFmpeg's words for one of its error codes.
std::string averror(int code);

// The muxer's name for one of the export's file types; null for any other type.
const char* muxerName(const std::string& fileType);
// "a QuickTime movie", "an MP4 file".
std::string fileTypeName(const std::string& fileType);

// The movie's main picture and main sound (MovieSource's); -1 when there is none. They decide the
// file type a clip is written as.
struct Streams {
  int video = -1;
  int audio = -1;
};

// Text subtitles (SubRip, ASS, WebVTT, ...) made into QuickTime text, cue by cue: the text and
// its styling are kept, nothing else changes.
class TextConverter {
 public:
  // Nothing when FFmpeg cannot read the source's cues or write QuickTime text.
  static std::unique_ptr<TextConverter> open(const AVCodecParameters* source);
  ~TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  // The cue's payload as QuickTime text (empty when it shows no text); why not when it is
  // unreadable.
  Result<std::vector<uint8_t>> convert(const AVPacket* packet);
  // Writes the format's description (the styling box) into `parameters`.
  Result<void> describe(AVCodecParameters* parameters) const;

 private:
  TextConverter() = default;
  AVCodecContext* decoder_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
};

// What a clip holds of the source: the main picture, then the main sound, then every other sound
// track and the subtitles the file type can hold (text subtitles it cannot hold as they are
// become QuickTime text); and what it leaves out, one sentence a track.
struct TrackPlan {
  struct Track {
    int index = -1;
    bool convertText = false;  // subtitles written as QuickTime text
  };
  std::vector<Track> tracks;
  std::vector<std::string> leftOut;
};
TrackPlan planTracks(AVFormatContext* in, const Streams& streams, const std::string& fileType);

// The options every file is written with: edit lists always, and a movie timescale fine enough
// that the edits' durations land on the sample. The caller frees them; null when memory ran out.
AVDictionary* muxerOptions(AVFormatContext* in, const Streams& streams);

// Adds a copy of source stream `index` to `out` (its codec, language, title and marks; QuickTime
// text when `converter` is given). Fails, with the reason, when the file type cannot hold it.
Result<AVStream*> addStream(AVFormatContext* in, int index, AVFormatContext* out, const std::string& fileType,
                            const TextConverter* converter = nullptr);

// Whether the file type takes the streams; why not, naming the codecs, when it does not.
Result<void> muxerTakes(AVFormatContext* in, const Streams& streams, const std::string& fileType);

// The file types that hold the streams, QuickTime first; why none does when none does.
Result<std::vector<std::string>> fileTypesFor(AVFormatContext* in, const Streams& streams);

// How many audio frames before the cut the decoder needs to produce the straddling frame exactly,
// for frames of about `frameBytes` bytes.
size_t audioPrerollFrames(const AVCodecParameters* codec, int frameBytes);

// Whether a packet of MPEG audio (layer 1, 2 or 3) is exactly one frame of the stream: it begins
// with a frame header of the stream's sample rate and is as long as that header says. FFmpeg
// finds the frames in MPEG-PS packets by their headers, and after a seek it may take bytes inside
// a frame for one and cut the sound into wrong pieces from then on. Other codecs: true.
bool isWholeAudioFrame(const AVCodecParameters* codec, const AVPacket* packet);

}  // namespace platform
