#include "platform/media/export_session.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/log.h"
#include "platform/media/media_log.h"
#include "platform/media/media_timeline.h"
#include "platform/media/quicktime_edits.h"

namespace platform {

ExportSession::ExportSession(std::shared_ptr<Asset> asset, std::string presetName)
    : asset_(std::move(asset)), preset_(std::move(presetName)) {
  routeMediaLibraryLog();
}

std::optional<ExportError> ExportSession::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::optional<ExportError> ExportSession::shortfall() const {
  std::lock_guard lock(mutex_);
  return shortfall_;
}

MediaTime ExportSession::exportedDuration() const {
  std::lock_guard lock(mutex_);
  return exported_;
}

void ExportSession::fail(int code, const std::string& description) {
  {
    std::lock_guard lock(mutex_);
    error_ = ExportError{code, description};
  }
  status_ = ExportStatus::Failed;
  logf(LogLevel::Debug, "export to %s failed: %s", outputURL.c_str(), description.c_str());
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

std::string ExportSession::fileExtension(const std::string& fileType) {
  return fileType == kFileTypeMPEG4 ? ".mp4" : ".mov";
}

namespace {

constexpr AVRational kMicroseconds{1, 1000000};

std::string averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

const char* muxerName(const std::string& fileType) {
  if (fileType == kFileTypeQuickTimeMovie) return "mov";
  if (fileType == kFileTypeMPEG4) return "mp4";
  return nullptr;
}

std::string fileTypeName(const std::string& fileType) {
  return fileType == kFileTypeMPEG4 ? "an MP4 file" : "a QuickTime movie";
}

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

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

Packet clonePacket(const AVPacket* packet) { return Packet(av_packet_clone(packet)); }

// The streams an export copies: the main picture (not a cover image) and the main sound.
struct Streams {
  int video = -1;
  int audio = -1;
};

Streams pickStreams(AVFormatContext* in) { return {mainVideoStream(in), mainAudioStream(in)}; }

bool openSource(const std::string& path, AVFormatContext** in) {
  if (avformat_open_input(in, path.c_str(), nullptr, nullptr) != 0) return false;
  return avformat_find_stream_info(*in, nullptr) >= 0;
}

// The options every file is written with: edit lists always, and a movie timescale fine enough
// that the edits' durations land on the sample.
AVDictionary* muxerOptions(AVFormatContext* in, const Streams& streams) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "use_editlist", "1", 0);
  int rate = streams.audio >= 0 ? in->streams[streams.audio]->codecpar->sample_rate : 0;
  av_dict_set_int(&options, "movie_timescale", rate > 0 ? rate : 90000, 0);
  return options;
}

// Adds copies of the chosen streams to `out`; false, with the reason, when the file type cannot
// hold one of their codecs.
bool addStreams(AVFormatContext* in, const Streams& streams, AVFormatContext* out, const std::string& fileType,
                std::vector<int>& outputIndex, std::string* reason) {
  outputIndex.assign(in->nb_streams, -1);
  for (int index : {streams.video, streams.audio}) {
    if (index < 0) continue;
    AVStream* source = in->streams[index];
    AVCodecID codec = source->codecpar->codec_id;
    // FFmpeg writes Vorbis into MP4 files by a mapping of its own that players do not read.
    bool privateMapping = codec == AV_CODEC_ID_VORBIS && fileType == kFileTypeMPEG4;
    if (privateMapping || avformat_query_codec(out->oformat, codec, FF_COMPLIANCE_NORMAL) != 1) {
      if (reason) {
        *reason = std::string("its ") + (index == streams.video ? "video" : "sound") + " codec " +
                  avcodec_get_name(codec) + " cannot be copied into " + fileTypeName(fileType);
      }
      return false;
    }
    AVStream* target = avformat_new_stream(out, nullptr);
    if (!target || avcodec_parameters_copy(target->codecpar, source->codecpar) < 0) {
      if (reason) *reason = "out of memory";
      return false;
    }
    target->codecpar->codec_tag = 0;
    // The audio edit list, not the muxer's idea of the encoder's delay, hides what lies before
    // the cut; the decoder is primed by the frames copied before it.
    target->codecpar->initial_padding = 0;
    AVCodecParameters* copied = target->codecpar;
    if (codec == AV_CODEC_ID_OPUS && copied->extradata_size >= 19 &&
        std::memcmp(copied->extradata, "OpusHead", 8) == 0) {
      // Opus's own pre-skip would be applied on top of the edit list by some players: the edit
      // list alone says where the sound starts.
      copied->extradata[10] = copied->extradata[11] = 0;
    }
    target->time_base = source->time_base;
    size_t size = 0;
    if (const uint8_t* matrix = av_stream_get_side_data(source, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
      if (uint8_t* copy = av_stream_new_side_data(target, AV_PKT_DATA_DISPLAYMATRIX, size))
        std::memcpy(copy, matrix, size);
    }
    outputIndex[static_cast<size_t>(index)] = target->index;
  }
  return true;
}

// "video codec vp8", "sound codec vorbis".
std::string codecOf(AVFormatContext* in, const Streams& streams, int index) {
  return std::string(index == streams.video ? "video" : "sound") + " codec " +
         avcodec_get_name(in->streams[index]->codecpar->codec_id);
}

// Whether the muxer of `fileType` takes the streams: it is set up over a memory buffer, exactly
// as for the real file, and thrown away. Nothing touches the disk.
bool muxerAccepts(AVFormatContext* in, const Streams& streams, const std::string& fileType) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, muxerName(fileType), nullptr) < 0 || !out) return false;
  std::vector<int> outputIndex;
  bool ok = addStreams(in, streams, out, fileType, outputIndex, nullptr) && avio_open_dyn_buf(&out->pb) >= 0;
  if (ok) {
    AVDictionary* options = muxerOptions(in, streams);
    ok = avformat_init_output(out, &options) >= 0;
    av_dict_free(&options);
    uint8_t* buffer = nullptr;
    avio_close_dyn_buf(out->pb, &buffer);
    av_free(buffer);
    out->pb = nullptr;
  }
  avformat_free_context(out);
  return ok;
}

// Why the streams do not go into the file types: the codecs none of them can hold, or, when
// each could go alone, the pair.
std::string refusal(AVFormatContext* in, const Streams& streams, const std::vector<std::string>& fileTypes) {
  std::string into;
  for (const auto& type : fileTypes) into += (into.empty() ? "" : " or ") + fileTypeName(type);
  std::string alone;
  for (int index : {streams.video, streams.audio}) {
    if (index < 0) continue;
    Streams one{index == streams.video ? index : -1, index == streams.audio ? index : -1};
    bool somewhere = std::any_of(fileTypes.begin(), fileTypes.end(),
                                 [&](const std::string& type) { return muxerAccepts(in, one, type); });
    if (!somewhere) alone += (alone.empty() ? "its " : " and its ") + codecOf(in, streams, index);
  }
  if (!alone.empty()) return alone + " cannot be copied into " + into;
  return "its " + codecOf(in, streams, streams.video) + " and " + codecOf(in, streams, streams.audio) +
         " cannot be copied together into " + into;
}

bool muxerTakes(AVFormatContext* in, const Streams& streams, const std::string& fileType, std::string* reason) {
  if (muxerAccepts(in, streams, fileType)) return true;
  if (reason) *reason = refusal(in, streams, {fileType});
  return false;
}

std::vector<std::string> fileTypesFor(AVFormatContext* in, const Streams& streams, std::string* reason) {
  std::vector<std::string> candidates{kFileTypeQuickTimeMovie, kFileTypeMPEG4}, types;
  for (const auto& type : candidates) {
    if (muxerAccepts(in, streams, type)) types.push_back(type);
  }
  if (types.empty() && reason) *reason = refusal(in, streams, candidates);
  return types;
}

// How many audio frames before the cut the decoder needs to produce the straddling frame exactly,
// for frames of about `frameBytes` bytes: one for the overlap of its transform; MP3 also needs
// the bit reservoir (up to 511 bytes of the frames before); Opus 80 ms to converge.
size_t audioPrerollFrames(const AVCodecParameters* codec, int frameBytes) {
  if (av_get_exact_bits_per_sample(codec->codec_id) > 0) return 0;  // PCM: every sample stands alone
  int frames = 1;
  if (codec->codec_id == AV_CODEC_ID_MP3) frames = 1 + (511 + std::max(frameBytes, 48) - 1) / std::max(frameBytes, 48);
  if (codec->seek_preroll > 0) {
    int frameSize = codec->frame_size > 0 ? codec->frame_size : 960;  // Opus: 20-ms frames at 48 kHz
    frames = std::max(frames, (codec->seek_preroll + frameSize - 1) / frameSize);
  }
  return static_cast<size_t>(frames);
}

// Fills in the timestamps some containers leave out of video packets, in decode order:
// Matroska keeps only presentation times (the decode times are the presentation times sorted and
// delayed by the reordering depth), AVI only decode times (a reference picture is shown when the
// next reference picture is decoded).
class VideoTimes {
 public:
  // A depth above the real one only moves decode times earlier, which is harmless.
  explicit VideoTimes(int reorderDepth) : depth_(std::clamp(reorderDepth, 2, 16)) {}

  // Takes a packet; returns those whose times are now complete, in order.
  std::vector<Packet> push(Packet packet) {
    std::vector<Packet> ready;
    if (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE) {
      // No time at all: decoded one frame after the last one.
      packet->dts = lastSeenDts_ == AV_NOPTS_VALUE ? 0 : lastSeenDts_ + std::max<int64_t>(packet->duration, 1);
    }
    if (packet->dts != AV_NOPTS_VALUE) lastSeenDts_ = packet->dts;
    if (packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) {
      // A reference picture (AVI): the one held before it is shown at this one's decode time.
      for (auto& held : queue_) {
        if (held->pts == AV_NOPTS_VALUE) held->pts = packet->dts;
      }
    }
    if (packet->dts == AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE) synthesize_ = true;
    queue_.push_back(std::move(packet));
    while (!queue_.empty() && queue_.front()->pts != AV_NOPTS_VALUE) {
      ready.push_back(finish(std::move(queue_.front())));
      queue_.pop_front();
    }
    return ready;
  }

  // The end of the stream: a reference picture still held is shown one frame after the last
  // decode time.
  std::vector<Packet> flush() {
    std::vector<Packet> ready;
    for (auto& held : queue_) {
      // The pictures decoded after it are shown before it.
      if (held->pts == AV_NOPTS_VALUE) held->pts = lastSeenDts_ + std::max<int64_t>(held->duration, 1);
      ready.push_back(finish(std::move(held)));
    }
    queue_.clear();
    return ready;
  }

  void reset() {
    queue_.clear();
    buffer_.clear();
    lastDts_ = lastSeenDts_ = AV_NOPTS_VALUE;
  }

 private:
  Packet finish(Packet packet) {
    // The decode times of a stream that lacks some: the presentation times sorted and delayed.
    int64_t duration = packet->duration > 0 ? packet->duration : 1;
    if (buffer_.empty()) {
      for (int i = depth_; i > 0; --i) buffer_.push_back(packet->pts - i * duration);
    }
    buffer_.push_back(packet->pts);
    std::sort(buffer_.begin(), buffer_.end());
    int64_t derived = buffer_.front();
    buffer_.erase(buffer_.begin());
    if (synthesize_ || packet->dts == AV_NOPTS_VALUE) packet->dts = derived;
    if (lastDts_ != AV_NOPTS_VALUE && packet->dts <= lastDts_) packet->dts = lastDts_ + 1;
    if (packet->dts > packet->pts) packet->dts = packet->pts;
    lastDts_ = packet->dts;
    return packet;
  }

  int depth_;
  bool synthesize_ = false;
  std::deque<Packet> queue_;
  std::vector<int64_t> buffer_;
  int64_t lastDts_ = AV_NOPTS_VALUE;
  int64_t lastSeenDts_ = AV_NOPTS_VALUE;
};

// One copied stream: the cut in its own ticks and what has been written of it.
struct Track {
  int index = -1;
  AVStream* in = nullptr;
  AVStream* out = nullptr;
  bool video = false;
  // The timeline's zero: exactly, in ticks, for the stream it comes from (and any on the same
  // clock); in microseconds for the others, whose time base may be too coarse (AVI's 24-ms sound
  // ticks) to hold it.
  bool exactOrigin = false;
  int64_t originTicks = 0;
  int64_t originUs = 0;
  int64_t start = 0;  // source ticks nearest the cut's start (for seeking only: comparisons use
                      // microseconds, finer than a coarse time base such as AVI's 1/30 s)
  bool done = false;
  bool any = false;
  int64_t firstKeyPts = AV_NOPTS_VALUE;  // the picture the video starts from
  int64_t lastOutDts = AV_NOPTS_VALUE;
  int64_t nextAudioPts = AV_NOPTS_VALUE;  // output ticks: where the next audio frame begins
  int64_t writtenEnd = AV_NOPTS_VALUE;    // source ticks: the end of the last shown content
  int64_t nextDts = AV_NOPTS_VALUE;       // source ticks: the decode time after the last packet
  int64_t lastEnd = AV_NOPTS_VALUE;       // source ticks: the end of the last sound packet read
};

// A sound packet's length in samples: from its codec (the container's time base may round it,
// a millisecond in Matroska), else from its duration.
int64_t audioSamples(const Track& track, const AVPacket* packet) {
  const AVCodecParameters* codec = track.in->codecpar;
  int samples = av_get_audio_frame_duration2(track.in->codecpar, packet->size);
  if (samples <= 0) samples = codec->frame_size;
  if (samples > 0) return samples;
  if (packet->duration > 0 && codec->sample_rate > 0) {
    return av_rescale_q(packet->duration, track.in->time_base, AVRational{1, codec->sample_rate});
  }
  return 0;
}

// A packet's duration in source ticks.
int64_t packetDuration(const Track& track, const AVPacket* packet) {
  if (packet->duration > 0) return packet->duration;
  if (track.video) {
    AVRational rate = track.in->avg_frame_rate.num > 0 ? track.in->avg_frame_rate : track.in->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) return std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), track.in->time_base));
    return 1;
  }
  int rate = track.in->codecpar->sample_rate;
  int64_t samples = audioSamples(track, packet);
  if (samples > 0 && rate > 0)
    return std::max<int64_t>(1, av_rescale_q(samples, AVRational{1, rate}, track.in->time_base));
  return 1;
}

}  // namespace

std::vector<std::string> ExportSession::supportedFileTypes(std::string* reason) const {
  if (!asset_ || !asset_->isReadable()) {
    if (reason) *reason = "it cannot be read as a movie";
    return {};
  }
  AVFormatContext* in = nullptr;
  if (!openSource(asset_->path(), &in)) {
    avformat_close_input(&in);
    if (reason) *reason = "it cannot be read as a movie";
    return {};
  }
  Streams streams = pickStreams(in);
  std::vector<std::string> types;
  if (streams.video < 0 && streams.audio < 0) {
    if (reason) *reason = "it holds neither pictures nor sound";
  } else {
    types = fileTypesFor(in, streams, reason);
  }
  avformat_close_input(&in);
  return types;
}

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
  const char* muxer = muxerName(outputFileType);
  if (!muxer) return failAndClean(-11828, "only QuickTime movies and MP4 files can be written");
  if (outputURL.empty()) return failAndClean(-11823, "no output file was given");
  if (!asset_ || !asset_->isReadable()) return failAndClean(-11829, "the source cannot be read as a movie");
  std::error_code exists;
  if (std::filesystem::exists(path, exists)) return failAndClean(-11823, "the output file already exists");

  Contexts c;
  if (!openSource(asset_->path(), &c.in)) return failAndClean(-11829, "the source cannot be read as a movie");
  Streams streams = pickStreams(c.in);
  if (streams.video < 0 && streams.audio < 0) return failAndClean(-11829, "the source has nothing to copy");
  // Refused before anything is written.
  std::string whyNot;
  if (!muxerTakes(c.in, streams, outputFileType, &whyNot)) {
    std::string alternatives;
    auto types = fileTypesFor(c.in, streams, nullptr);
    if (!types.empty()) alternatives = " (" + fileTypeName(types.front()) + " can hold them)";
    return failAndClean(-11838, "the source cannot be copied: " + whyNot + alternatives);
  }

  // The range in microseconds of the movie's timeline, whose zero is the first picture.
  int64_t total =
      av_rescale_q(asset_->duration().value, AVRational{1, std::max(1, asset_->duration().timescale)}, kMicroseconds);
  auto micros = [](MediaTime time) { return av_rescale_q(time.value, AVRational{1, time.timescale}, kMicroseconds); };
  int64_t startUs = timeRange.start.isValid() ? micros(timeRange.start) : 0;
  int64_t endUs = timeRange.duration.isValid() ? startUs + micros(timeRange.duration) : total;
  endUs = std::min(endUs, total);
  if (startUs < 0 || endUs - startUs <= 0) {
    return failAndClean(-11841, "the time range is empty or lies beyond the end of the movie");
  }

  if (avformat_alloc_output_context2(&c.out, nullptr, muxer, path.c_str()) < 0 || !c.out) {
    return failAndClean(-11800, "cannot prepare " + fileTypeName(outputFileType));
  }
  // Negative times stay negative: the edit list, not a shift, hides what lies before the cut.
  c.out->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  std::vector<int> outputIndex;
  if (!addStreams(c.in, streams, c.out, outputFileType, outputIndex, &whyNot)) {
    return failAndClean(-11838, "the source cannot be copied: " + whyNot);
  }

  // One timeline for every stream: zero is the first picture (or the first sound without one).
  int anchorIndex = streams.video >= 0 ? streams.video : streams.audio;
  AVStream* anchor = c.in->streams[anchorIndex];
  int64_t anchorStart = timelineOrigin(c.in, anchorIndex);
  std::vector<Track> tracks;
  for (int index : {streams.video, streams.audio}) {
    if (index < 0) continue;
    Track track;
    track.index = index;
    track.in = c.in->streams[index];
    track.out = c.out->streams[outputIndex[static_cast<size_t>(index)]];
    track.video = index == streams.video;
    track.exactOrigin = av_cmp_q(track.in->time_base, anchor->time_base) == 0;
    track.originTicks = anchorStart;
    track.originUs = av_rescale_q(anchorStart, anchor->time_base, kMicroseconds);
    track.start = av_rescale_q(track.originUs + startUs, kMicroseconds, track.in->time_base);
    tracks.push_back(track);
  }
  Track* video = streams.video >= 0 ? &tracks[0] : nullptr;
  Track* audio = streams.audio >= 0 ? &tracks.back() : nullptr;

  int opened = avio_open(&c.out->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (opened < 0) return failAndClean(-11823, "cannot write " + path.string() + ": " + averror(opened));
  wrote = true;
  AVDictionary* options = muxerOptions(c.in, streams);
  int header = avformat_write_header(c.out, &options);
  av_dict_free(&options);
  if (header < 0) return failAndClean(-11800, "cannot write the movie's header: " + averror(header));

  // Writes one packet of a track, its times moved to the cut and into the file's time base.
  auto write = [&](Track& track, AVPacket* packet) -> int {
    int64_t duration = packetDuration(track, packet);
    AVRational from = track.in->time_base, to = track.out->time_base;
    int64_t shift = track.exactOrigin ? track.originTicks : 0;
    int64_t cut = av_rescale_q((track.exactOrigin ? 0 : track.originUs) + startUs, kMicroseconds, to);
    int64_t pts = av_rescale_q(packet->pts - shift, from, to) - cut;
    int64_t outDuration = av_rescale_q(duration, from, to);
    int64_t dts = packet->dts != AV_NOPTS_VALUE ? av_rescale_q(packet->dts - shift, from, to) - cut : pts;
    int rate = track.in->codecpar->sample_rate;
    int64_t frameSize = track.video                          ? 0
                        : track.in->codecpar->frame_size > 0 ? track.in->codecpar->frame_size
                                                             : audioSamples(track, packet);
    if (!track.video && track.nextAudioPts == AV_NOPTS_VALUE && frameSize > 0 && rate > 0 &&
        av_cmp_q(from, AVRational{1, rate}) > 0 && track.in->start_time != AV_NOPTS_VALUE) {
      // A clock coarser than a sample (Matroska's millisecond) rounds where each frame begins;
      // the frames of the sound lie back to back from its start, so the first is put on that grid.
      AVRational sample{1, rate};
      int64_t first = av_rescale_q(track.in->start_time, from, sample);
      // Matroska keeps the encoder's delay (Opus's pre-skip) exactly: the first frame begins that
      // many samples before zero, which its rounded time only approximates.
      int padding = track.in->codecpar->initial_padding;
      if (padding > 0 && std::llabs(first + padding) <= av_rescale_q(1, from, sample)) first = -padding;
      int64_t at = av_rescale_q(packet->pts, from, sample);
      int64_t frames = (at - first + (at >= first ? frameSize / 2 : -frameSize / 2)) / frameSize;
      int64_t snapped = first + frames * frameSize;
      // Only a rounding is mended (frames of varying length, as Vorbis's, are left as they are).
      if (std::llabs(snapped - at) <= av_rescale_q(1, from, sample)) {
        pts = dts = av_rescale_q(snapped, sample, to) - av_rescale_q(shift, from, to) - cut;
      }
    }
    if (!track.video) {
      // Sound frames follow each other without gaps: times rounded by a coarse container (a
      // millisecond in Matroska) are put back on the sample; a real gap is kept.
      int64_t tolerance = std::max<int64_t>(2, av_rescale_q(1, from, to) + 1);
      if (track.nextAudioPts != AV_NOPTS_VALUE && std::llabs(pts - track.nextAudioPts) <= tolerance) {
        pts = track.nextAudioPts;
      }
      dts = pts;
      int64_t samples = audioSamples(track, packet);
      int64_t length =
          samples > 0 && rate > 0 ? av_rescale_q(samples, AVRational{1, rate}, to) : av_rescale_q(duration, from, to);
      track.nextAudioPts = pts + length;
      outDuration = length;
    }
    if (track.lastOutDts != AV_NOPTS_VALUE && dts <= track.lastOutDts) dts = track.lastOutDts + 1;
    if (pts < dts) pts = dts;
    track.lastOutDts = dts;
    int64_t shownUntil = packet->pts + duration;
    track.writtenEnd = track.writtenEnd == AV_NOPTS_VALUE ? shownUntil : std::max(track.writtenEnd, shownUntil);
    if (packet->dts != AV_NOPTS_VALUE) track.nextDts = packet->dts + duration;
    track.any = true;
    packet->pts = pts;
    packet->dts = dts;
    packet->duration = outDuration;
    packet->stream_index = track.out->index;
    packet->pos = -1;
    return av_interleaved_write_frame(c.out, packet);
  };

  // Finding the start: packets wait here until the keyframe to start from is certain and the
  // sound from before the start has been read.
  std::vector<Packet> waitingVideo;  // from the last keyframe not after the start
  std::vector<Packet> videoAfter;    // read once that keyframe was certain
  bool videoCertain = false;
  std::deque<Packet> audioBefore;  // sound wholly before the start (decoder priming)
  std::vector<Packet> audioFrom;   // sound from the straddling frame on
  bool audioSeen = false;          // since the last seek
  bool committed = false;
  std::optional<int64_t> damagedAt;  // timeline microseconds
  std::string damage;
  bool lateStart = false;  // no intact keyframe before the start
  int64_t lateStartPts = 0;
  bool spoiled = false;  // a damaged packet was met before the start
  VideoTimes times(video ? video->in->codecpar->video_delay : 1);
  auto toTimeline = [&](const Track& track, int64_t ticks) {
    if (track.exactOrigin) return av_rescale_q(ticks - track.originTicks, track.in->time_base, kMicroseconds);
    return av_rescale_q(ticks, track.in->time_base, kMicroseconds) - track.originUs;
  };
  // The order of a source time and a timeline time: negative, zero or positive.
  auto compare = [](const Track& track, int64_t ticks, int64_t timeline) {
    if (track.exactOrigin)
      return av_compare_ts(ticks - track.originTicks, track.in->time_base, timeline, kMicroseconds);
    return av_compare_ts(ticks, track.in->time_base, timeline + track.originUs, kMicroseconds);
  };

  // A video packet of the clip: written unless decoding has passed the end.
  auto writeVideo = [&](AVPacket* packet) -> int {
    Track& v = *video;
    if (v.done) return 0;
    if (compare(v, packet->dts, endUs) >= 0) {
      v.done = true;
      return 0;
    }
    // Pictures that precede the first keyframe in presentation (an open GOP's leading pictures)
    // cannot be decoded without the group before; they are never shown, so they are left out.
    if (packet->pts < v.firstKeyPts) return 0;
    return write(v, packet);
  };

  auto commit = [&]() -> int {
    committed = true;
    for (auto& packet : audioBefore) {
      if (int r = write(*audio, packet.get()); r < 0) return r;
    }
    for (auto& packet : audioFrom) {
      if (int r = write(*audio, packet.get()); r < 0) return r;
    }
    for (auto& packet : waitingVideo) {
      if (int r = write(*video, packet.get()); r < 0) return r;
    }
    for (auto& packet : videoAfter) {
      if (int r = writeVideo(packet.get()); r < 0) return r;
    }
    audioBefore.clear();
    audioFrom.clear();
    waitingVideo.clear();
    videoAfter.clear();
    return 0;
  };

  // Seeks a little before the start (so the sound's priming frames are read too); a demuxer that
  // lands after the keyframe or after the sound's start (MPEG-TS searches by bytes, and its sound
  // may lie ahead of its picture in the file) is sent further back, at last to the top of the
  // file. True when no earlier place is left to try.
  int attempt = 0;
  auto seek = [&]() -> bool {
    static const double margins[] = {0.5, 3, 15};
    Track& by = video ? *video : *audio;
    int64_t first = by.in->start_time != AV_NOPTS_VALUE ? by.in->start_time : 0;
    waitingVideo.clear();
    videoAfter.clear();
    videoCertain = false;
    audioBefore.clear();
    audioFrom.clear();
    audioSeen = false;
    times.reset();
    if (audio) audio->nextAudioPts = audio->lastEnd = AV_NOPTS_VALUE;
    for (;;) {
      int stage = attempt++;
      if (stage < 3) {
        int64_t margin = av_rescale_q(static_cast<int64_t>(margins[stage] * 1e6), kMicroseconds, by.in->time_base);
        if (by.start - margin <= first) {
          attempt = 3;
          continue;
        }
        if (av_seek_frame(c.in, by.index, by.start - margin, AVSEEK_FLAG_BACKWARD) >= 0) return false;
        continue;
      }
      if (stage == 3) {
        if (av_seek_frame(c.in, by.index, first, AVSEEK_FLAG_BACKWARD) >= 0) return false;
        continue;
      }
      // Last, the file is opened again: reading starts at its very first packet.
      avformat_close_input(&c.in);
      if (openSource(asset_->path(), &c.in)) {
        for (auto& track : tracks) track.in = c.in->streams[track.index];
      }
      return true;
    }
  };
  bool atTheTop = seek();

  // Whether the clip can be started: the picture's keyframe is certain and the sound's priming
  // frames were read (or the sound does not reach the start: nothing of it for two seconds).
  auto ready = [&](const AVPacket* lastVideo) {
    if (video && !videoCertain) return false;
    if (!audio || audioSeen || audio->done) return true;
    return lastVideo && compare(*video, lastVideo->pts, startUs + 2000000) > 0;
  };

  // Handles one video packet whose times are complete.
  auto onVideo = [&](Packet packet) -> int {
    Track& v = *video;
    if (v.done) return 0;
    if (committed) return writeVideo(packet.get());
    if (videoCertain) {
      videoAfter.push_back(std::move(packet));
      return ready(videoAfter.back().get()) ? commit() : 0;
    }
    bool key = packet->flags & AV_PKT_FLAG_KEY;
    bool startsHere = key && compare(v, packet->pts, startUs) <= 0;
    if (startsHere) {
      waitingVideo.clear();
      v.firstKeyPts = packet->pts;
      spoiled = false;
    }
    // No later keyframe can be shown at the start once decoding has passed it.
    bool certain = compare(v, packet->dts, startUs) >= 0 || (key && compare(v, packet->pts, startUs) > 0);
    if (waitingVideo.empty() && !startsHere) {
      // Nothing to start from yet; once decoding has passed the start without a keyframe, the
      // seek landed after it.
      if (!key) return certain && !atTheTop && !spoiled ? 1 : 0;
      if (!atTheTop && !spoiled) return 1;  // the seek landed after the keyframe
      // The source's first keyframe (or the first after damage) lies after the start: the
      // clip's picture begins there.
      lateStart = compare(v, packet->pts, startUs) > 0;
      lateStartPts = packet->pts;
      v.firstKeyPts = packet->pts;
      startsHere = certain = true;
    }
    if (!certain) {
      // A leading picture of the keyframe (see writeVideo) is dropped; the rest waits.
      if (startsHere || packet->pts >= v.firstKeyPts) waitingVideo.push_back(std::move(packet));
      return 0;
    }
    videoCertain = true;
    (startsHere ? waitingVideo : videoAfter).push_back(std::move(packet));
    return ready(startsHere ? waitingVideo.back().get() : videoAfter.back().get()) ? commit() : 0;
  };

  auto onAudio = [&](Packet packet) -> int {
    Track& a = *audio;
    if (a.done) return 0;
    if (packet->pts == AV_NOPTS_VALUE) {
      if (a.lastEnd == AV_NOPTS_VALUE) return 0;  // a sound packet without a time cannot be placed
      packet->pts = packet->dts = a.lastEnd;
    }
    int64_t duration = packetDuration(a, packet.get());
    a.lastEnd = packet->pts + duration;
    if (!committed && !audioSeen) {
      // The first sound read since the seek must lie early enough to prime the decoder (unless
      // it is the sound's very first packet).
      audioSeen = true;
      size_t preroll = audioPrerollFrames(a.in->codecpar, packet->size);
      int64_t needed = packet->pts + duration * static_cast<int64_t>(preroll);
      bool top = a.in->start_time != AV_NOPTS_VALUE && packet->pts <= a.in->start_time;
      if (!atTheTop && !top && compare(a, needed, startUs) > 0) return 1;
    }
    if (compare(a, packet->pts, endUs) >= 0) {
      a.done = true;
    } else if (committed) {
      // Sound read only after the clip began (a file whose sound lies far from its picture):
      // what lies before the decoder's priming is not needed.
      int64_t primed =
          packet->pts + duration * (1 + static_cast<int64_t>(audioPrerollFrames(a.in->codecpar, packet->size)));
      if (!a.any && compare(a, primed, startUs) <= 0) return 0;
      return write(a, packet.get());
    } else if (compare(a, packet->pts + duration, startUs) <= 0) {
      audioBefore.push_back(std::move(packet));
      int smallest = INT32_MAX;
      for (const auto& before : audioBefore) smallest = std::min(smallest, before->size);
      while (audioBefore.size() > audioPrerollFrames(a.in->codecpar, smallest)) audioBefore.pop_front();
      return 0;
    } else {
      audioFrom.push_back(std::move(packet));
    }
    if (committed) return 0;
    if (!video) return audioFrom.empty() ? 0 : commit();
    const AVPacket* lastVideo = !videoAfter.empty()     ? videoAfter.back().get()
                                : !waitingVideo.empty() ? waitingVideo.back().get()
                                                        : nullptr;
    return ready(lastVideo) ? commit() : 0;
  };

  auto cancelled = [&] {
    av_write_trailer(c.out);
    avio_closep(&c.out->pb);
    std::error_code removed;
    std::filesystem::remove(path, removed);
    status_ = ExportStatus::Cancelled;
  };

  // Marks the source damaged at `at` (timeline microseconds): nothing after it is copied.
  auto damaged = [&](int64_t at, const std::string& why) {
    if (!damagedAt || at < *damagedAt) damagedAt = at;
    if (damage.empty()) damage = why;
    for (auto& track : tracks) track.done = true;
  };

  bool ended = false;  // the source's end was reached
  while (!std::all_of(tracks.begin(), tracks.end(), [](const Track& t) { return t.done; })) {
    if (cancelled_) return cancelled();
    if (!c.in) return failAndClean(-11829, "the source cannot be read again");
    int read = av_read_frame(c.in, c.packet);
    if (read == AVERROR(EAGAIN)) continue;
    if (read == AVERROR_EOF && !committed && video && !videoCertain && !atTheTop && !spoiled) {
      atTheTop = seek();  // the end, and no keyframe to start from: the seek landed after it
      continue;
    }
    if (read == AVERROR_EOF || (read < 0 && avio_feof(c.in->pb))) {
      if (read != AVERROR_EOF && read < 0) {
        int64_t at = endUs;
        for (const auto& track : tracks) {
          if (track.nextDts != AV_NOPTS_VALUE) at = std::min(at, toTimeline(track, track.nextDts));
        }
        damaged(at, "the source ends early (" + averror(read) + ")");
      }
      ended = true;
      break;
    }
    if (read < 0) {
      int64_t at = endUs;
      for (const auto& track : tracks) {
        if (track.nextDts != AV_NOPTS_VALUE) at = std::min(at, toTimeline(track, track.nextDts));
      }
      damaged(at, "the source is damaged (" + averror(read) + ")");
      break;
    }
    int index = c.packet->stream_index;
    Track* track = video && index == video->index ? video : audio && index == audio->index ? audio : nullptr;
    if (!track || track->done) {
      av_packet_unref(c.packet);
      continue;
    }
    if (c.packet->flags & AV_PKT_FLAG_CORRUPT) {
      int64_t ticks = c.packet->dts != AV_NOPTS_VALUE ? c.packet->dts : c.packet->pts;
      if (ticks == AV_NOPTS_VALUE) ticks = track->nextDts;
      int64_t at = ticks != AV_NOPTS_VALUE ? toTimeline(*track, ticks) : startUs;
      av_packet_unref(c.packet);
      if (!committed && at < startUs) {
        // Before the start: the group of pictures (or the sound's priming) it belongs to is
        // spoiled; a later keyframe may still start the clip cleanly.
        if (track == video) {
          waitingVideo.clear();
          times.reset();
          spoiled = true;
        } else {
          audioBefore.clear();
        }
        continue;
      }
      if (at < endUs) {
        damaged(std::max(at, startUs), "the source is damaged");
        break;
      }
      continue;
    }
    Packet packet = clonePacket(c.packet);
    av_packet_unref(c.packet);
    int result = 0;
    if (track == video) {
      for (auto& complete : times.push(std::move(packet))) {
        result = onVideo(std::move(complete));
        if (result != 0) break;
      }
    } else {
      result = onAudio(std::move(packet));
    }
    if (result == 1) {  // the seek landed after the start: again, from further back
      atTheTop = seek();
      continue;
    }
    if (result < 0) return failAndClean(-11800, "writing the movie failed: " + averror(result));
  }
  if (ended && video && !video->done) {
    for (auto& complete : times.flush()) {
      int result = onVideo(std::move(complete));
      if (result < 0) return failAndClean(-11800, "writing the movie failed: " + averror(result));
    }
  }
  if (!committed) {
    if (int r = commit(); r < 0) return failAndClean(-11800, "writing the movie failed: " + averror(r));
  }
  if (std::none_of(tracks.begin(), tracks.end(), [](const Track& t) { return t.any; })) {
    return failAndClean(-11841, "the source holds nothing in the time range");
  }
  int trailer = av_write_trailer(c.out);
  int closed = avio_closep(&c.out->pb);
  if (trailer < 0 || closed < 0)
    return failAndClean(-11800, "finishing the movie failed: " + averror(trailer < 0 ? trailer : closed));

  // What each track shows: up to the end, or to where its content (or the undamaged source)
  // stops. A video track cut off by damage shows only the pictures decoded before it.
  int64_t clipEnd = damagedAt ? std::min(endUs, *damagedAt) : endUs;
  std::map<std::string, double> shown;
  int64_t longest = 0;
  for (const auto& track : tracks) {
    if (!track.any) continue;
    int64_t until = std::min(clipEnd, toTimeline(track, track.writtenEnd));
    if (track.video && damagedAt && track.nextDts != AV_NOPTS_VALUE) {
      until = std::min(until, toTimeline(track, track.nextDts));
    }
    until = std::max(until, startUs);
    shown[track.video ? "vide" : "soun"] = static_cast<double>(until - startUs) / 1e6;
    longest = std::max(longest, until - startUs);
  }
  std::string trimError;
  if (!setShownDurations(path, shown, &trimError)) return failAndClean(-11800, trimError);

  // A clip that shows less than asked says why: damage, or a source that ends before the end it
  // announced (a file cut off without damage to its last packet).
  std::optional<ExportError> shortfall;
  auto at = [](int64_t timeline) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f s", static_cast<double>(timeline) / 1e6);
    return std::string(text);
  };
  if (damagedAt && *damagedAt < endUs) {
    shortfall = ExportError{-11849, damage + " at " + at(*damagedAt) + ", so the clip ends there"};
  } else if (lateStart) {
    shortfall = ExportError{-11849, "the source has no intact keyframe before " + at(startUs) +
                                        ", so the clip's picture starts at " + at(toTimeline(*video, lateStartPts))};
  } else if (endUs - startUs - longest > 150000) {
    shortfall = ExportError{
        -11849, "the source ends at " + at(startUs + longest) + ", before the " + at(endUs) + " it announces"};
  }
  if (shortfall) {
    logf(LogLevel::Debug, "export to %s is short: %s", outputURL.c_str(), shortfall->localizedDescription.c_str());
  }
  {
    std::lock_guard lock(mutex_);
    exported_ = MediaTime::make(longest, 1000000);
    shortfall_ = shortfall;
  }
  status_ = ExportStatus::Completed;
}

}  // namespace platform
