#pragma once
// The movie's timeline, shared by everything that reads a movie (the player's pictures and sound,
// the thumbnails, the export): its zero is the presentation time of the first picture (of the
// first sound when there is no picture), and every stream is placed on it by its own timestamps,
// so sound stays where it belongs relative to the picture (an MPEG-TS file's sound may start
// before its picture; AAC's priming lies before zero). Internal to the media layer.

#include <cstdint>

struct AVFormatContext;
struct AVStream;

namespace platform {

// The streams a movie is made of: its main picture and its main sound, never a picture that goes
// with it (a cover, chapter thumbnails, a still image) or a stream of an unknown codec; among the
// rest, the one FFmpeg ranks first (the default mark weighs most). -1 when there is none. Every
// reader of a movie takes these, through MovieSource.
int mainVideoStream(AVFormatContext* format);
// Whether a stream is part of the movie itself, as picture (video) or sound (!video): not a
// cover, chapter thumbnails or a still image, not an unknown codec, not sound of no channels.
bool isMovieStream(const AVStream* stream, bool video);
int mainAudioStream(AVFormatContext* format);

// Time zero in ticks of stream `stream`. May read packets (AVI keeps no presentation times, so
// the first picture's is found by reading on): seek before reading anything after it.
int64_t timelineOrigin(AVFormatContext* format, int stream);

}  // namespace platform
