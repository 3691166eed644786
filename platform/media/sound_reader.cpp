/*
 * Decodes a movie's audio stream from a start time on and converts it to interleaved 16-bit stereo
 * at kRate. open finds the stream through MovieSource, opens its decoder and resampler, and seeks
 * back to a point at or before the start. Each call to next reads one packet, decodes it, and
 * drops whole frames that end before the start. Contexts owns every library object and frees them
 * in its destructor, so any early return from open releases what was allocated.
 */
#include "platform/media/sound_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

#include "platform/media/movie_source.h"

namespace platform {

struct SoundReader::Contexts {
  explicit Contexts(MovieSource opened) : source(std::move(opened)) {}
  ~Contexts() {
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
  }
  MovieSource source;
  int stream = -1;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t origin = 0;  // the movie's time zero in the stream's ticks
};

std::unique_ptr<SoundReader> SoundReader::open(const std::string& path, double seconds) {
  auto opened = MovieSource::open(path);
  // A movie without an audio stream gives an audio index below 0 and yields no reader.
  if (!opened || opened->audio() < 0) return nullptr;
  auto c = std::make_unique<Contexts>(std::move(*opened));
  c->stream = c->source.audio();
  AVStream* s = c->source.stream(c->stream);
  const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
  c->codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  if (!c->codec || !c->packet || !c->frame || avcodec_parameters_to_context(c->codec, s->codecpar) < 0 ||
      avcodec_open2(c->codec, decoder, nullptr) < 0) {
    return nullptr;
  }
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (swr_alloc_set_opts2(&c->resampler, &stereo, AV_SAMPLE_FMT_S16, kRate, &c->codec->ch_layout, c->codec->sample_fmt,
                          c->codec->sample_rate, 0, nullptr) < 0 ||
      swr_init(c->resampler) < 0) {
    return nullptr;
  }
  // The movie's time zero (its first picture): the sound keeps its place relative to it.
  c->origin = c->source.timeZero(c->stream);
  // Example: 2.5 seconds on a 1/90000 time base lands 225000 ticks after origin.
  int64_t target =
      c->origin + av_rescale_q(static_cast<int64_t>(std::llround(seconds * 1e6)), AVRational{1, 1000000}, s->time_base);
  // The backward flag lands on a point at or before the target, so the frame holding the start is
  // decoded.
  av_seek_frame(c->source.format(), c->stream, target, AVSEEK_FLAG_BACKWARD);
  return std::unique_ptr<SoundReader>(new SoundReader(std::move(c), seconds));
}

SoundReader::SoundReader(std::unique_ptr<Contexts> contexts, double from) : c_(std::move(contexts)), from_(from) {}

SoundReader::~SoundReader() = default;

int SoundReader::stream() const { return c_->stream; }

std::optional<std::vector<int16_t>> SoundReader::next() {
  if (av_read_frame(c_->source.format(), c_->packet) < 0) return std::nullopt;
  std::vector<int16_t> samples;
  // A packet of another stream gives an empty vector rather than nullopt; only a failed read marks
  // the end.
  if (c_->packet->stream_index == c_->stream && avcodec_send_packet(c_->codec, c_->packet) >= 0) {
    double tick = av_q2d(c_->source.stream(c_->stream)->time_base);
    while (avcodec_receive_frame(c_->codec, c_->frame) == 0) {
      // Samples before the start point are dropped, so the sound begins where the picture does.
      double at = static_cast<double>(c_->frame->pts - c_->origin) * tick;
      // Example: a frame at 1.95 s holding 2048 samples at 44100 Hz ends at about 1.996 s and is
      // dropped for a start of 2.0. A frame straddling the start is kept whole.
      if (at + static_cast<double>(c_->frame->nb_samples) / c_->codec->sample_rate < from_) continue;
      // The vector first grows by the resampler's upper bound, which includes samples it still
      // buffers, then shrinks to the count actually converted.
      int capacity = swr_get_out_samples(c_->resampler, c_->frame->nb_samples);
      size_t had = samples.size();
      samples.resize(had + static_cast<size_t>(capacity) * kChannels);
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data() + had)};
      int converted = swr_convert(c_->resampler, out, capacity, const_cast<const uint8_t**>(c_->frame->extended_data),
                                  c_->frame->nb_samples);
      samples.resize(had + static_cast<size_t>(std::max(converted, 0)) * kChannels);
    }
  }
  av_packet_unref(c_->packet);
  return samples;
}

}  // namespace platform
