#include "platform/media/export_session.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/log.h"
#include "platform/media/quicktime_edits.h"

namespace platform {

ExportSession::ExportSession(std::shared_ptr<Asset> asset, std::string presetName)
    : asset_(std::move(asset)), preset_(std::move(presetName)) {}

std::optional<ExportError> ExportSession::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void ExportSession::fail(int code, const std::string& description) {
  {
    std::lock_guard lock(mutex_);
    error_ = ExportError{code, description};
  }
  status_ = ExportStatus::Failed;
  logf(LogLevel::Error, "export to %s failed: %s", outputURL.c_str(), description.c_str());
}

void ExportSession::exportAsynchronously(std::function<void()> completion) {
  status_ = ExportStatus::Waiting;
  auto self = shared_from_this();
  DispatchQueue::global()->async([self, completion = std::move(completion)] {
    self->run();
    if (completion) completion();
  });
}

void ExportSession::exportSynchronously() { run(); }

namespace {

// Closes what the export opened, whatever happened.
struct Contexts {
  AVFormatContext* in = nullptr;
  AVFormatContext* out = nullptr;
  AVPacket* packet = av_packet_alloc();
  ~Contexts() {
    av_packet_free(&packet);
    if (out) {
      if (out->pb) avio_closep(&out->pb);
      avformat_free_context(out);
    }
    avformat_close_input(&in);
  }
};

std::string averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

}  // namespace

void ExportSession::run() {
  status_ = ExportStatus::Exporting;
  std::filesystem::path path = outputURL;
  bool wrote = false;
  auto failAndClean = [&](int code, const std::string& description) {
    fail(code, description);
    std::error_code removed;
    if (wrote) std::filesystem::remove(path, removed);  // no partial movie stays behind
  };
  if (preset_ != kExportPresetPassthrough) return failAndClean(-11822, "the preset " + preset_ + " is not supported");
  if (outputFileType != kFileTypeQuickTimeMovie) return failAndClean(-11828, "only QuickTime movies can be written");
  if (outputURL.empty()) return failAndClean(-11823, "no output file was given");
  if (!asset_ || !asset_->isReadable()) return failAndClean(-11829, "the source cannot be read as a movie");
  std::error_code exists;
  if (std::filesystem::exists(path, exists)) return failAndClean(-11823, "the output file already exists");

  Contexts c;
  if (avformat_open_input(&c.in, asset_->path().c_str(), nullptr, nullptr) != 0 ||
      avformat_find_stream_info(c.in, nullptr) < 0) {
    return failAndClean(-11829, "the source cannot be read as a movie");
  }
  double total = asset_->duration().seconds();
  double start = timeRange.start.isValid() ? timeRange.start.seconds() : 0;
  double end = timeRange.duration.isValid() ? start + timeRange.duration.seconds() : total;
  end = std::min(end, total);
  if (!(start >= 0) || end - start <= 0) {
    return failAndClean(-11841, "the time range is empty or lies beyond the end of the movie");
  }

  int video = av_find_best_stream(c.in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int audio = av_find_best_stream(c.in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (avformat_alloc_output_context2(&c.out, nullptr, "mov", path.c_str()) < 0 || !c.out) {
    return failAndClean(-11800, "cannot prepare a QuickTime movie");
  }
  // Negative times stay negative: the edit list, not a shift, hides the frames before the cut.
  c.out->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  std::vector<int> outputIndex(c.in->nb_streams, -1);
  for (int index : {video, audio}) {
    if (index < 0) continue;
    AVStream* source = c.in->streams[index];
    if (avformat_query_codec(c.out->oformat, source->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
      return failAndClean(-11838, std::string("the ") + avcodec_get_name(source->codecpar->codec_id) +
                                      " stream cannot be copied into a QuickTime movie");
    }
    AVStream* target = avformat_new_stream(c.out, nullptr);
    avcodec_parameters_copy(target->codecpar, source->codecpar);
    target->codecpar->codec_tag = 0;
    target->time_base = source->time_base;
    size_t size = 0;
    if (const uint8_t* matrix = av_stream_get_side_data(source, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
      if (uint8_t* copy = av_stream_new_side_data(target, AV_PKT_DATA_DISPLAYMATRIX, size))
        std::memcpy(copy, matrix, size);
    }
    outputIndex[static_cast<size_t>(index)] = target->index;
  }
  if (outputIndex.empty() || (video < 0 && audio < 0)) return failAndClean(-11829, "the source has nothing to copy");
  int opened = avio_open(&c.out->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (opened < 0) return failAndClean(-11823, "cannot write " + path.string() + ": " + averror(opened));
  wrote = true;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "use_editlist", "1", 0);
  int header = avformat_write_header(c.out, &options);
  av_dict_free(&options);
  if (header < 0) return failAndClean(-11800, "cannot write the movie's header: " + averror(header));

  auto ticks = [&](int index, double seconds) {
    AVStream* stream = c.in->streams[index];
    int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    return origin +
           av_rescale_q(static_cast<int64_t>(std::llround(seconds * 1e6)), AVRational{1, 1000000}, stream->time_base);
  };
  int anchor = video >= 0 ? video : audio;
  if (av_seek_frame(c.in, anchor, ticks(anchor, start), AVSEEK_FLAG_BACKWARD) < 0) {
    av_seek_frame(c.in, anchor, ticks(anchor, 0), AVSEEK_FLAG_BACKWARD);
  }
  bool videoDone = video < 0, audioDone = audio < 0;
  while (!videoDone || !audioDone) {
    if (cancelled_) {
      av_write_trailer(c.out);
      avio_closep(&c.out->pb);
      std::error_code removed;
      std::filesystem::remove(path, removed);
      status_ = ExportStatus::Cancelled;
      return;
    }
    int read = av_read_frame(c.in, c.packet);
    if (read == AVERROR_EOF) break;
    if (read < 0) return failAndClean(-11800, "reading the source failed: " + averror(read));
    int index = c.packet->stream_index;
    int target =
        index >= 0 && static_cast<size_t>(index) < outputIndex.size() ? outputIndex[static_cast<size_t>(index)] : -1;
    bool keep = false;
    if (target >= 0 && index == video && !videoDone) {
      // Everything decoded before the end is written; what shows after it is trimmed below.
      int64_t decodeTime = c.packet->dts != AV_NOPTS_VALUE ? c.packet->dts : c.packet->pts;
      if (decodeTime != AV_NOPTS_VALUE && decodeTime >= ticks(index, end)) {
        videoDone = true;
      } else {
        keep = true;
      }
    } else if (target >= 0 && index == audio && !audioDone) {
      // Each audio packet belongs to the segment that holds its start.
      if (c.packet->pts != AV_NOPTS_VALUE && c.packet->pts >= ticks(index, end)) {
        audioDone = true;
      } else {
        keep = c.packet->pts != AV_NOPTS_VALUE && c.packet->pts >= ticks(index, start);
      }
    }
    if (keep) {
      int64_t shift = ticks(index, start);
      if (c.packet->pts != AV_NOPTS_VALUE) c.packet->pts -= shift;
      if (c.packet->dts != AV_NOPTS_VALUE) c.packet->dts -= shift;
      c.packet->stream_index = target;
      c.packet->pos = -1;
      int written = av_interleaved_write_frame(c.out, c.packet);
      if (written < 0) return failAndClean(-11800, "writing the movie failed: " + averror(written));
    }
    av_packet_unref(c.packet);
  }
  int trailer = av_write_trailer(c.out);
  int closed = avio_closep(&c.out->pb);
  if (trailer < 0 || closed < 0)
    return failAndClean(-11800, "finishing the movie failed: " + averror(trailer < 0 ? trailer : closed));
  std::string trimError;
  if (video >= 0 && !setVideoShownDuration(path, end - start, &trimError)) return failAndClean(-11800, trimError);
  status_ = ExportStatus::Completed;
}

}  // namespace platform
