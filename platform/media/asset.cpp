/*
 * Opens a movie once through MovieSource and records what later questions need. This covers
 * whether it has decodable pictures and sound, its size, frame rate and rotation, the file types
 * it can export to, where time zero falls and how long it lasts. An unreadable asset keeps a
 * failure reason and offers no export presets.
 */
#include "platform/media/asset.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/media/export_streams.h"
#include "platform/media/movie_source.h"

namespace platform {

Asset::Asset(std::string path) : path_(std::move(path)) {}

std::shared_ptr<Asset> Asset::assetWithURL(const std::string& path, bool preciseTiming) {
  auto asset = std::make_shared<Asset>(path);
  asset->load(preciseTiming);
  return asset;
}

void Asset::load(bool preciseTiming) {
  auto opened = MovieSource::open(path_);
  if (!opened) {
    failureReason_ = opened.reason();
    logf(LogLevel::Debug, "media: %s cannot be opened as a movie: %s", path_.c_str(), failureReason_.c_str());
    return;
  }
  MovieSource& source = *opened;
  AVFormatContext* format = source.format();
  int video = source.video();
  int audio = source.audio();
  // Pictures count only when a decoder exists for their codec, while sound counts whenever a
  // stream is present.
  hasVideo_ = video >= 0 && avcodec_find_decoder(format->streams[video]->codecpar->codec_id) != nullptr;
  hasAudio_ = audio >= 0;
  readable_ = hasVideo_ || hasAudio_;
  if (!readable_) {
    failureReason_ = video >= 0
                         ? std::string("its picture (") + avcodec_get_name(format->streams[video]->codecpar->codec_id) +
                               ") cannot be decoded"
                         : "it holds neither pictures nor sound";
    logf(LogLevel::Debug, "media: %s cannot be opened as a movie: %s", path_.c_str(), failureReason_.c_str());
  }
  if (hasVideo_) {
    AVStream* stream = format->streams[video];
    naturalSize_ = {static_cast<double>(stream->codecpar->width), static_cast<double>(stream->codecpar->height)};
    AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                       : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) frameRate_ = av_q2d(rate);
    if (const auto* matrix =
            reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
      // The display matrix gives a counterclockwise angle, so the sign is flipped and then snapped
      // to a multiple of 90 in 0..359: a raw -90 becomes 270, and 89 becomes 90.
      double angle = -av_display_rotation_get(matrix);  // clockwise degrees
      if (std::isfinite(angle)) rotation_ = ((static_cast<int>(std::lround(angle / 90)) * 90) % 360 + 360) % 360;
    }
    double w = naturalSize_.width, h = naturalSize_.height;
    // For 90 and 270 the translation is the height or the width, keeping the turned picture in
    // positive coordinates; 0 leaves transform_ unchanged.
    switch (rotation_) {
      case 90:
        transform_ = {0, 1, -1, 0, h, 0};
        break;
      case 180:
        transform_ = {-1, 0, 0, -1, w, h};
        break;
      case 270:
        transform_ = {0, -1, 1, 0, 0, w};
        break;
      default:
        break;
    }
  }
  if (readable_) {
    auto types = fileTypesFor(format, Streams{video, audio});
    if (types) {
      fileTypes_ = *types;
    } else {
      // When no export file type fits, only the refusal is kept; the asset stays readable.
      fileTypesRefusal_ = types.reason();
    }
  }
  // Time zero: may read the first packets (AVI), which the measuring below does not need.
  if (readable_) {
    int zero = video >= 0 ? video : audio;
    timeZeroMicros_ = av_rescale_q(source.timeZero(zero), format->streams[zero]->time_base, AVRational{1, 1000000});
    if (format->start_time != AV_NOPTS_VALUE) {
      // format->start_time is in microseconds, and the offset is how far time zero lies past it,
      // never negative: time zero at 2,000,000 with a start of 1,500,000 gives 0.5 seconds.
      startOffset_ = std::max(0.0, static_cast<double>(timeZeroMicros_ - format->start_time) / 1e6);
    }
  }
  // The duration in microseconds of the container, or measured from the packets.
  int64_t micros = format->duration != AV_NOPTS_VALUE ? format->duration : 0;
  // Reading every packet of the file is the slow path, taken only when precise timing is asked for
  // or the container gives no duration.
  if (preciseTiming || micros <= 0) {
    // Each stream ends with its last shown packet; an edit list that hides frames at either end
    // (packets marked discard, or a stream duration shorter than its packets) has the last word.
    std::vector<int64_t> ends(format->nb_streams, 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      AVStream* stream = format->streams[packet->stream_index];
      if (packet->pts != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
        int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        // A packet ends at pts minus the stream start plus its duration, in microseconds: with
        // time base 1/90000, start 0, pts 900000 and duration 3000 it ends at 10,033,333.
        int64_t until = av_rescale_q(packet->pts - start + packet->duration, stream->time_base, AVRational{1, 1000000});
        auto& end = ends[static_cast<size_t>(packet->stream_index)];
        end = std::max(end, until);
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    int64_t end = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      AVStream* stream = format->streams[i];
      int64_t streamEnd = ends[i];
      if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        // A positive stream duration caps what the packets reached, so frames an edit list hides
        // at the end do not lengthen it. The longest stream then gives the asset's end.
        streamEnd = std::min(streamEnd, av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000000}));
      }
      end = std::max(end, streamEnd);
    }
    if (end > 0) micros = end;
  }
  duration_ = readable_ ? MediaTime::make(micros, 1000000) : MediaTime::zero();
}

Result<void> Asset::checkFile() const { return MovieSource::checkFile(path_); }

std::vector<std::string> Asset::compatiblePresets() const {
  // Passthrough needs only a readable file, and the medium-quality preset also needs decodable
  // pictures.
  if (!readable_) return {};
  std::vector<std::string> presets{kExportPresetPassthrough};
  if (hasVideo_) presets.emplace_back(kExportPresetMediumQuality);
  return presets;
}

}  // namespace platform
