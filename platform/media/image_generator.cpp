#include "platform/media/image_generator.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/movie_source.h"

namespace platform {

struct ImageGenerator::Decoder {
  std::optional<MovieSource> source;
  AVCodecContext* codec = nullptr;
  int stream = -1;
  AVFrame* shown = av_frame_alloc();    // the last frame at or before the last request
  AVFrame* pending = av_frame_alloc();  // the first frame after it, if decoded
  bool hasShown = false;
  bool hasPending = false;
  bool ended = false;
  SwsContext* scaler = nullptr;
  int64_t origin = 0;  // stream ticks of the movie's time zero
  // Whether every packet carries its true presentation time and the file's index lists its
  // keyframes (MP4, QuickTime, Matroska; not AVI's decode-order times, nor MPEG streams indexed
  // only as far as they were read).
  bool indexed = false;
  // Whether pictures nobody refers to may be left undecoded when they are shown well before the
  // target: in such a file, with a decoder that keeps each picture's own time when others are
  // skipped (H.264, HEVC; MPEG-2's and MPEG-4 part 2's would mistime them).
  bool skipsUnseen = false;

  ~Decoder() {
    av_frame_free(&shown);
    av_frame_free(&pending);
    sws_freeContext(scaler);
    avcodec_free_context(&codec);
  }

  Result<void> open(const std::string& path, int64_t timeZeroMicros) {
    if (!shown || !pending) return Failure("out of memory");
    auto opened = MovieSource::open(path);
    if (!opened) return Failure("the file cannot be read as a movie");
    source.emplace(std::move(*opened));
    stream = source->video();
    const AVCodecParameters* parameters = stream >= 0 ? source->stream(stream)->codecpar : nullptr;
    const AVCodec* decoder = parameters ? avcodec_find_decoder(parameters->codec_id) : nullptr;
    if (!decoder) return Failure("the movie has no readable video track");
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, parameters) < 0) {
      return Failure("out of memory");
    }
    codec->thread_count = 0;  // as many as useful
    if (avcodec_open2(codec, decoder, nullptr) < 0) return Failure("the video cannot be decoded");
    origin = av_rescale_q(timeZeroMicros, AVRational{1, 1000000}, source->stream(stream)->time_base);
    std::string container = source->format()->iformat->name;
    indexed = container.rfind("mov,", 0) == 0 || container.rfind("matroska", 0) == 0;
    skipsUnseen = indexed && (parameters->codec_id == AV_CODEC_ID_H264 || parameters->codec_id == AV_CODEC_ID_HEVC);
    return {};
  }

  int64_t frameTime(const AVFrame* frame) const {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  }

  // Decodes on until the frame after `target` (stream ticks) or the end; keeps `shown` as the
  // last frame not after the target.
  void decodeUntil(int64_t target) {
    if (hasPending) {
      if (frameTime(pending) > target) return;
      av_frame_unref(shown);
      av_frame_move_ref(shown, pending);
      hasShown = true;
      hasPending = false;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (!ended) {
      int received = avcodec_receive_frame(codec, frame);
      if (received == 0) {
        if (frameTime(frame) > target && hasShown) {
          av_frame_move_ref(pending, frame);
          hasPending = true;
          break;
        }
        av_frame_unref(shown);
        av_frame_move_ref(shown, frame);
        hasShown = true;
        if (frameTime(shown) > target) break;  // nothing earlier exists: the first frame it is
        continue;
      }
      if (received == AVERROR_EOF) {
        ended = true;
        break;
      }
      int read = av_read_frame(source->format(), packet);
      if (read < 0) {
        avcodec_send_packet(codec, nullptr);  // drain what the decoder still holds
        continue;
      }
      if (packet->stream_index == stream) {
        // A picture no other picture refers to, shown and gone well before the target, is not
        // decoded at all (a third of the work in a movie with B-frames). The margin of a second
        // frame keeps the picture shown at the target even where frames are unevenly spaced.
        bool unseen = skipsUnseen && packet->pts != AV_NOPTS_VALUE && packet->duration > 0 &&
                      packet->pts + 2 * packet->duration <= target && !(packet->flags & AV_PKT_FLAG_KEY);
        codec->skip_frame = unseen ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        avcodec_send_packet(codec, packet);
      }
      av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  // Opens the file again, so reading starts at its first packet.
  Result<void> reopen(const std::string& path, int64_t timeZeroMicros) {
    avcodec_free_context(&codec);
    source.reset();
    av_frame_unref(shown);
    av_frame_unref(pending);
    hasShown = hasPending = ended = false;
    return open(path, timeZeroMicros);
  }

  void seek(int64_t target) {
    av_seek_frame(source->format(), stream, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(codec);
    av_frame_unref(shown);
    av_frame_unref(pending);
    hasShown = hasPending = ended = false;
  }
};

// The last picture handed out and what it was made from.
struct ImageGenerator::Converted {
  int64_t frameTime = 0;  // stream ticks
  int width = 0;          // before rotation
  int height = 0;
  int rotation = 0;
  std::shared_ptr<Image> image;
};

ImageGenerator::ImageGenerator(std::shared_ptr<Asset> asset) : asset_(std::move(asset)) {}
ImageGenerator::~ImageGenerator() = default;

namespace {

// Rotates premultiplied ARGB pixels clockwise by 90, 180 or 270 degrees.
std::vector<uint32_t> rotate(const std::vector<uint32_t>& in, int width, int height, int degrees, int& outWidth,
                             int& outHeight) {
  if (degrees == 90 || degrees == 270) {
    outWidth = height;
    outHeight = width;
  } else {
    outWidth = width;
    outHeight = height;
  }
  std::vector<uint32_t> out(in.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int nx = x, ny = y;
      if (degrees == 90) {
        nx = height - 1 - y;
        ny = x;
      } else if (degrees == 180) {
        nx = width - 1 - x;
        ny = height - 1 - y;
      } else if (degrees == 270) {
        nx = y;
        ny = width - 1 - x;
      }
      out[static_cast<size_t>(ny) * static_cast<size_t>(outWidth) + static_cast<size_t>(nx)] =
          in[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<Image>> ImageGenerator::copyImageAtTime(MediaTime time, MediaTime* actualTime) {
  if (!asset_ || !asset_->hasVideo()) return Failure("the movie has no readable video track");
  if (!decoder_) {
    auto decoder = std::make_unique<Decoder>();
    if (auto opened = decoder->open(asset_->path(), asset_->timeZeroInFile()); !opened) return opened.error();
    decoder_ = std::move(decoder);
  }
  if (auto decoded = decodeAt(time); !decoded) return decoded.error();
  Decoder& d = *decoder_;
  AVFrame* frame = d.shown;
  if (actualTime) {
    AVStream* stream = d.source->stream(d.stream);
    *actualTime =
        MediaTime::make(av_rescale_q(d.frameTime(frame) - d.origin, stream->time_base, AVRational{1, 600}), 600);
  }
  return convert(frame);
}

// Decodes until the frame shown at `time` is the decoder's `shown` frame.
Result<void> ImageGenerator::decodeAt(MediaTime time) {
  Decoder& d = *decoder_;
  AVStream* stream = d.source->stream(d.stream);
  int64_t start = d.origin;
  // The last tick not after the time (give or take half a microsecond): in a coarse time base
  // (AVI's 1/30 s) rounding to the nearest tick could pick the next frame.
  int64_t halfMicros = 2 * std::llround(time.seconds() * 1e6) + 1;
  int64_t target = start + av_rescale_q_rnd(halfMicros, AVRational{1, 2000000}, stream->time_base, AV_ROUND_DOWN);
  // Decode on from where the decoder stands when the target lies ahead and no keyframe lies
  // between (a seek would start no later); else seek. Without a trusted index, when it lies a
  // little ahead.
  bool forward = d.hasShown && d.frameTime(d.shown) <= target && d.hasPending;
  if (forward) {
    int keyframe = d.indexed ? av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD) : -1;
    if (keyframe >= 0) {
      forward = avformat_index_get_entry(stream, keyframe)->timestamp <= d.frameTime(d.pending);
    } else {
      forward = target - d.frameTime(d.pending) <= av_rescale_q(2, AVRational{1, 1}, stream->time_base);
    }
  }
  if (!forward) d.seek(target);
  d.decodeUntil(target);
  // A demuxer that seeks by bytes (MPEG-TS) may land after the keyframe: go further back.
  // A request before the first frame gets the first frame (the movie's zero is its time).
  auto late = [&] { return d.hasShown && d.frameTime(d.shown) > std::max(target, start); };
  for (double back : {1.0, 5.0, 30.0}) {
    if (!late()) break;
    d.seek(target - av_rescale_q(static_cast<int64_t>(back * 1e6), AVRational{1, 1000000}, stream->time_base));
    d.decodeUntil(target);
  }
  if (late()) {  // still late: from the file's first packet
    if (auto reopened = d.reopen(asset_->path(), asset_->timeZeroInFile()); !reopened) {
      decoder_.reset();
      return reopened;
    }
    d.decodeUntil(target);
  }
  if (!d.hasShown) return Failure("no picture could be decoded at that time");
  return {};
}

// The frame as a picture of the size asked for, turned as asked; the last one again when it is
// the same frame at the same size.
Result<std::shared_ptr<Image>> ImageGenerator::convert(const AVFrame* frame) {
  Decoder& d = *decoder_;
  int rotation = appliesPreferredTrackTransform ? asset_->rotationDegrees() : 0;
  bool swapped = rotation == 90 || rotation == 270;
  double shownW = swapped ? frame->height : frame->width, shownH = swapped ? frame->width : frame->height;
  double factor = 1;
  if (maximumSize.width > 0 && shownW > maximumSize.width) factor = std::min(factor, maximumSize.width / shownW);
  if (maximumSize.height > 0 && shownH > maximumSize.height) factor = std::min(factor, maximumSize.height / shownH);
  int width = std::max(1, static_cast<int>(std::lround(frame->width * factor)));
  int height = std::max(1, static_cast<int>(std::lround(frame->height * factor)));
  Converted made{d.frameTime(frame), width, height, rotation, nullptr};
  if (last_ && last_->frameTime == made.frameTime && last_->width == width && last_->height == height &&
      last_->rotation == rotation) {
    return last_->image;  // the same frame at the same size: already converted
  }
  // Area averaging: as sharp as bicubic when shrinking a picture (what a player view and a
  // thumbnail mostly do) at a third of its cost, which was a third of playback's.
  d.scaler = sws_getCachedContext(d.scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                  width, height, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
  if (!d.scaler) return Failure("the picture cannot be converted");
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(pixels.data()), nullptr, nullptr, nullptr};
  int strides[4] = {width * 4, 0, 0, 0};
  if (sws_scale(d.scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) != height) {
    return Failure("the picture cannot be converted");
  }
  for (auto& pixel : pixels) pixel |= 0xff000000u;  // movies are opaque
  if (rotation != 0) {
    int rotatedW = 0, rotatedH = 0;
    pixels = rotate(pixels, width, height, rotation, rotatedW, rotatedH);
    width = rotatedW;
    height = rotatedH;
  }
  made.image = std::make_shared<Image>(width, height, 1, std::move(pixels));
  last_ = std::make_unique<Converted>(made);
  return made.image;
}

std::optional<MediaTime> ImageGenerator::nextFrameTime() const {
  if (!decoder_ || !decoder_->hasPending) return std::nullopt;
  AVStream* stream = decoder_->source->stream(decoder_->stream);
  // Measured from the movie's time zero, as every other time here.
  return MediaTime::make(
      av_rescale_q(decoder_->frameTime(decoder_->pending) - decoder_->origin, stream->time_base, AVRational{1, 90000}),
      90000);
}

}  // namespace platform
