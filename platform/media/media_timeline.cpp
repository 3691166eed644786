#include "platform/media/media_timeline.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace platform {

namespace {

bool isOfType(const AVStream* stream, AVMediaType type) {
  const AVCodecParameters* codec = stream->codecpar;
  if (codec->codec_type != type || codec->codec_id == AV_CODEC_ID_NONE) return false;
  if (type == AVMEDIA_TYPE_AUDIO) return codec->ch_layout.nb_channels > 0 && codec->sample_rate > 0;
  return !(stream->disposition &
           (AV_DISPOSITION_ATTACHED_PIC | AV_DISPOSITION_TIMED_THUMBNAILS | AV_DISPOSITION_STILL_IMAGE));
}

// FFmpeg's choice (by the default mark, then how many frames its probing saw, then bit rate) when
// it is one of the movie's own streams. FFmpeg may rank a cover first, for instance above a
// picture marked for impaired viewers: then the first of the movie's own streams with the best
// marks, as FFmpeg weighs them.
int mainStream(AVFormatContext* format, AVMediaType type) {
  int best = av_find_best_stream(format, type, -1, -1, nullptr, 0);
  if (best >= 0 && isOfType(format->streams[best], type)) return best;
  int chosen = -1, chosenMarks = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (!isOfType(stream, type)) continue;
    int marks = !(stream->disposition & (AV_DISPOSITION_HEARING_IMPAIRED | AV_DISPOSITION_VISUAL_IMPAIRED)) +
                !!(stream->disposition & AV_DISPOSITION_DEFAULT);
    if (marks > chosenMarks) {
      chosen = static_cast<int>(i);
      chosenMarks = marks;
    }
  }
  return chosen;
}

// When a picture stream keeps only decode times (B-frames in AVI), its first picture is shown
// when the next reference picture is decoded: that one's decode time. Nothing otherwise.
bool firstPictureFromDecodeTimes(AVFormatContext* format, int video, int64_t* time) {
  AVPacket* packet = av_packet_alloc();
  bool found = false, sawFirst = false;
  for (int read = 0; read < 500 && av_read_frame(format, packet) >= 0; ++read) {
    bool mine = packet->stream_index == video;
    bool noPts = packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE;
    int64_t dts = packet->dts;
    av_packet_unref(packet);
    if (!mine) continue;
    if (!sawFirst) {
      sawFirst = true;
      if (!noPts) break;  // presentation times are there: the stream's start time is right
      continue;
    }
    if (noPts) {
      *time = dts;
      found = true;
      break;
    }
  }
  av_packet_free(&packet);
  return found;
}

}  // namespace

bool isMovieStream(const AVStream* stream, bool video) {
  return isOfType(stream, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
}

int mainVideoStream(AVFormatContext* format) { return mainStream(format, AVMEDIA_TYPE_VIDEO); }

int mainAudioStream(AVFormatContext* format) { return mainStream(format, AVMEDIA_TYPE_AUDIO); }

int64_t timelineOrigin(AVFormatContext* format, int stream) {
  int video = mainVideoStream(format);
  int anchor = video >= 0 ? video : mainAudioStream(format);
  if (anchor < 0) anchor = stream;
  AVStream* by = format->streams[anchor];
  int64_t start = by->start_time != AV_NOPTS_VALUE ? by->start_time : 0;
  int64_t firstPicture = 0;
  if (anchor == video && firstPictureFromDecodeTimes(format, video, &firstPicture) && firstPicture > start) {
    start = firstPicture;
  }
  return av_rescale_q(start, by->time_base, format->streams[stream]->time_base);
}

}  // namespace platform
