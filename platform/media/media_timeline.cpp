#include "platform/media/media_timeline.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace platform {

int mainVideoStream(AVFormatContext* format) {
  int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0 || (format->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC)) return -1;
  return video;
}

int mainAudioStream(AVFormatContext* format) {
  int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (audio < 0 || format->streams[audio]->codecpar->codec_id == AV_CODEC_ID_NONE) return -1;
  return audio;
}

namespace {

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
