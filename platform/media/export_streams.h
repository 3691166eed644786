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

// FFmpeg's words for one of its error codes.
std::string averror(int code);

// The muxer's name for one of the export's file types; null for any other type.
const char* muxerName(const std::string& fileType);
// "a QuickTime movie", "an MP4 file".
std::string fileTypeName(const std::string& fileType);

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// The streams an export copies: the movie's main picture and main sound (MovieSource's); -1 when
// there is none.
struct Streams {
  int video = -1;
  int audio = -1;
};

// The options every file is written with: edit lists always, and a movie timescale fine enough
// that the edits' durations land on the sample. The caller frees them; null when memory ran out.
AVDictionary* muxerOptions(AVFormatContext* in, const Streams& streams);

// Adds copies of the chosen streams to `out`; `outputIndex` maps a source stream to its copy.
// Fails, with the reason, when the file type cannot hold one of their codecs.
Result<void> addStreams(AVFormatContext* in, const Streams& streams, AVFormatContext* out, const std::string& fileType,
                        std::vector<int>& outputIndex);

// Whether the file type takes the streams; why not, naming the codecs, when it does not.
Result<void> muxerTakes(AVFormatContext* in, const Streams& streams, const std::string& fileType);

// The file types that hold the streams, QuickTime first; why none does when none does.
Result<std::vector<std::string>> fileTypesFor(AVFormatContext* in, const Streams& streams);

// How many audio frames before the cut the decoder needs to produce the straddling frame exactly,
// for frames of about `frameBytes` bytes.
size_t audioPrerollFrames(const AVCodecParameters* codec, int frameBytes);

}  // namespace platform
