#include "platform/media/clip_copy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include "platform/foundation/log.h"
#include "platform/media/export_session.h"
#include "platform/media/movie_source.h"
#include "platform/media/quicktime_edits.h"

namespace platform {

// Closes what the export opened, whatever happened.
struct ClipCopy::Contexts {
  std::optional<MovieSource> source;
  AVFormatContext* in = nullptr;  // the source's, while it is open
  AVFormatContext* out = nullptr;
  AVPacket* packet = av_packet_alloc();
  ~Contexts() {
    av_packet_free(&packet);
    if (out) {
      if (out->pb) avio_closep(&out->pb);
      avformat_free_context(out);
    }
  }
  // Opens the source (again); false, with nothing open, when it cannot be.
  bool open(const std::string& path) {
    auto opened = MovieSource::open(path);
    if (opened) {
      source.emplace(std::move(*opened));
    } else {
      source.reset();
    }
    in = source ? source->format() : nullptr;
    return in != nullptr;
  }
};

// One copied stream: the cut in its own ticks and what has been written of it.
struct ClipCopy::Track {
  int index = -1;
  AVStream* in = nullptr;
  AVStream* out = nullptr;
  bool video = false;
  bool text = false;                         // subtitles
  std::unique_ptr<TextConverter> converter;  // subtitles written as QuickTime text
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
  int64_t textShownUntil = INT64_MIN;     // timeline microseconds: the end of the last cue written

  // Finding the start (sound and subtitles), since the last seek.
  std::deque<Packet> before;  // sound wholly before the start (decoder priming)
  std::vector<Packet> from;   // sound from the straddling frame on; cues that reach the start
  bool seen = false;          // a sound packet was read
  bool skipFirst = false;     // the first sound packet after a seek may be a fragment (see seek)
  Packet held;                // the latest packet, while the source may end inside it

  void restart() {
    before.clear();
    from.clear();
    seen = false;
    done = false;
    held.reset();
    nextAudioPts = lastEnd = AV_NOPTS_VALUE;
    textShownUntil = INT64_MIN;
  }
};

namespace {

Error exportFailure(ExportErrorCode code, std::string reason) {
  return Failure(std::move(reason), static_cast<int>(code));
}

Error writingFailed(int averrorCode) {
  return exportFailure(ExportErrorCode::Unknown, "writing the movie failed: " + averror(averrorCode));
}

// A sound packet's length in samples: from its codec (the container's time base may round it,
// a millisecond in Matroska), else from its duration.
int64_t audioSamples(const AVStream* in, const AVPacket* packet) {
  const AVCodecParameters* codec = in->codecpar;
  int samples = av_get_audio_frame_duration2(in->codecpar, packet->size);
  if (samples <= 0) samples = codec->frame_size;
  if (samples > 0) return samples;
  if (packet->duration > 0 && codec->sample_rate > 0) {
    return av_rescale_q(packet->duration, in->time_base, AVRational{1, codec->sample_rate});
  }
  return 0;
}

// A packet's duration in source ticks.
int64_t packetDuration(const AVStream* in, bool video, const AVPacket* packet) {
  if (packet->duration > 0) return packet->duration;
  if (video) {
    AVRational rate = in->avg_frame_rate.num > 0 ? in->avg_frame_rate : in->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) return std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), in->time_base));
    return 1;
  }
  int rate = in->codecpar->sample_rate;
  int64_t samples = audioSamples(in, packet);
  if (samples > 0 && rate > 0) return std::max<int64_t>(1, av_rescale_q(samples, AVRational{1, rate}, in->time_base));
  return 1;
}

// "1.50 s".
std::string secondsText(int64_t timeline) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f s", static_cast<double>(timeline) / 1e6);
  return text;
}

}  // namespace

ClipCopy::ClipCopy(std::string source, std::filesystem::path output, std::string fileType)
    : source_(std::move(source)),
      output_(std::move(output)),
      fileType_(std::move(fileType)),
      c_(std::make_unique<Contexts>()) {}

ClipCopy::~ClipCopy() {
  c_.reset();  // closes the file before it goes
  std::error_code removed;
  if (written_ && !finished_) std::filesystem::remove(output_, removed);  // no partial movie stays behind
}

Result<void> ClipCopy::openSource() {
  if (!c_->packet) return exportFailure(ExportErrorCode::Unknown, "out of memory");
  if (!c_->open(source_)) {
    return exportFailure(ExportErrorCode::SourceUnreadable, "the source cannot be read as a movie");
  }
  // MPEG-TS packets have a fixed size (188 bytes, 192 in M2TS, 204 with error correction): a file
  // of no whole number of them was cut off inside its last packet.
  if (std::string(c_->in->iformat->name) == "mpegts") {
    std::error_code error;
    auto bytes = std::filesystem::file_size(source_, error);
    cutMidPacket_ = !error && bytes % 188 != 0 && bytes % 192 != 0 && bytes % 204 != 0;
  }
  streams_ = {c_->source->video(), c_->source->audio()};
  if (streams_.video < 0 && streams_.audio < 0) {
    return exportFailure(ExportErrorCode::SourceUnreadable, "the source has nothing to copy");
  }
  // Refused before anything is written.
  if (auto takes = muxerTakes(c_->in, streams_, fileType_); !takes) {
    std::string alternatives;
    if (auto types = fileTypesFor(c_->in, streams_))
      alternatives = " (" + fileTypeName(types->front()) + " can hold them)";
    return exportFailure(ExportErrorCode::CodecsNotCopyable,
                         "the source cannot be copied: " + takes.reason() + alternatives);
  }
  plan_ = planTracks(c_->in, streams_, fileType_);
  return {};
}

Result<void> ClipCopy::mapStreams(int64_t startUs, int64_t endUs) {
  startUs_ = startUs;
  endUs_ = endUs;
  if (avformat_alloc_output_context2(&c_->out, nullptr, muxerName(fileType_), output_.c_str()) < 0 || !c_->out) {
    return exportFailure(ExportErrorCode::Unknown, "cannot prepare " + fileTypeName(fileType_));
  }
  // Negative times stay negative: the edit list, not a shift, hides what lies before the cut.
  c_->out->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  // One timeline for every stream: zero is the first picture (or the first sound without one).
  int anchorIndex = streams_.video >= 0 ? streams_.video : streams_.audio;
  AVStream* anchor = c_->in->streams[anchorIndex];
  int64_t anchorStart = c_->source->timeZero(anchorIndex);
  bySource_.assign(c_->in->nb_streams, nullptr);
  for (const auto& planned : plan_.tracks) {
    auto track = std::make_unique<Track>();
    track->index = planned.index;
    track->in = c_->in->streams[planned.index];
    track->video = planned.index == streams_.video;
    track->text = track->in->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
    if (planned.convertText) {
      track->converter = TextConverter::open(track->in->codecpar);
      if (!track->converter) return exportFailure(ExportErrorCode::Unknown, "the subtitles cannot be read");
    }
    auto added = addStream(c_->in, planned.index, c_->out, fileType_, track->converter.get());
    if (!added) {
      return exportFailure(ExportErrorCode::CodecsNotCopyable, "the source cannot be copied: " + added.reason());
    }
    track->out = *added;
    track->exactOrigin = av_cmp_q(track->in->time_base, anchor->time_base) == 0;
    track->originTicks = anchorStart;
    track->originUs = av_rescale_q(anchorStart, anchor->time_base, kMicroseconds);
    track->start = av_rescale_q(track->originUs + startUs_, kMicroseconds, track->in->time_base);
    if (track->video) video_ = track.get();
    if (!track->video && !track->text) sounds_.push_back(track.get());
    bySource_[static_cast<size_t>(planned.index)] = track.get();
    tracks_.push_back(std::move(track));
  }
  times_ = std::make_unique<VideoTimes>(video_ ? video_->in->codecpar->video_delay : 1);
  return {};
}

Result<void> ClipCopy::writeHeader() {
  int opened = avio_open(&c_->out->pb, output_.c_str(), AVIO_FLAG_WRITE);
  if (opened < 0) {
    return exportFailure(ExportErrorCode::CannotWrite, "cannot write " + output_.string() + ": " + averror(opened));
  }
  written_ = true;
  AVDictionary* options = muxerOptions(c_->in, streams_);
  if (!options) return exportFailure(ExportErrorCode::Unknown, "out of memory");
  int header = avformat_write_header(c_->out, &options);
  av_dict_free(&options);
  if (header < 0) return exportFailure(ExportErrorCode::Unknown, "cannot write the movie's header: " + averror(header));
  return {};
}

int64_t ClipCopy::toTimeline(const Track& track, int64_t ticks) const {
  if (track.exactOrigin) return av_rescale_q(ticks - track.originTicks, track.in->time_base, kMicroseconds);
  return av_rescale_q(ticks, track.in->time_base, kMicroseconds) - track.originUs;
}

int ClipCopy::compare(const Track& track, int64_t ticks, int64_t timeline) {
  if (track.exactOrigin) return av_compare_ts(ticks - track.originTicks, track.in->time_base, timeline, kMicroseconds);
  return av_compare_ts(ticks, track.in->time_base, timeline + track.originUs, kMicroseconds);
}

// Sound times in the file's time base: frames follow each other without gaps, on the sample.
// `pts` comes converted; `origin` is where source time zero lies in the file's ticks (the shift
// and the cut), `duration` the packet's length in source ticks. Answers the frame's length in the
// file's ticks.
int64_t ClipCopy::placeAudio(Track& track, const AVPacket* packet, int64_t duration, int64_t origin, int64_t& pts) {
  AVRational from = track.in->time_base, to = track.out->time_base;
  int rate = track.in->codecpar->sample_rate;
  int64_t frameSize =
      track.in->codecpar->frame_size > 0 ? track.in->codecpar->frame_size : audioSamples(track.in, packet);
  if (track.nextAudioPts == AV_NOPTS_VALUE && frameSize > 0 && rate > 0 && av_cmp_q(from, AVRational{1, rate}) > 0 &&
      track.in->start_time != AV_NOPTS_VALUE) {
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
      pts = av_rescale_q(snapped, sample, to) - origin;
    }
  }
  // Times rounded by a coarse container (a millisecond in Matroska) are put back on the sample,
  // and so are times that go back (MPEG-PS gives a frame that straddles two packets the time of
  // the second): sound frames follow each other. A real gap is kept.
  int64_t tolerance = std::max<int64_t>(2, av_rescale_q(1, from, to) + 1);
  if (track.nextAudioPts != AV_NOPTS_VALUE &&
      (std::llabs(pts - track.nextAudioPts) <= tolerance || pts < track.nextAudioPts)) {
    pts = track.nextAudioPts;
  }
  int64_t samples = audioSamples(track.in, packet);
  int64_t length =
      samples > 0 && rate > 0 ? av_rescale_q(samples, AVRational{1, rate}, to) : av_rescale_q(duration, from, to);
  track.nextAudioPts = pts + length;
  return length;
}

// Writes one packet of a track, its times moved to the cut and into the file's time base.
int ClipCopy::write(Track& track, AVPacket* packet) {
  int64_t duration = packetDuration(track.in, track.video, packet);
  AVRational from = track.in->time_base, to = track.out->time_base;
  int64_t shift = track.exactOrigin ? track.originTicks : 0;
  int64_t cut = av_rescale_q((track.exactOrigin ? 0 : track.originUs) + startUs_, kMicroseconds, to);
  int64_t pts = av_rescale_q(packet->pts - shift, from, to) - cut;
  int64_t outDuration = av_rescale_q(duration, from, to);
  int64_t dts = packet->dts != AV_NOPTS_VALUE ? av_rescale_q(packet->dts - shift, from, to) - cut : pts;
  if (!track.video) {
    outDuration = placeAudio(track, packet, duration, av_rescale_q(shift, from, to) + cut, pts);
    dts = pts;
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
  return av_interleaved_write_frame(c_->out, packet);
}

// A video packet of the clip: written unless decoding has passed the end.
int ClipCopy::writeVideo(AVPacket* packet) {
  Track& v = *video_;
  if (v.done) return 0;
  if (compare(v, packet->dts, endUs_) >= 0) {
    v.done = true;
    return 0;
  }
  // Pictures that precede the first keyframe in presentation (an open GOP's leading pictures)
  // cannot be decoded without the group before; they are never shown, so they are left out.
  if (packet->pts < v.firstKeyPts) return 0;
  return write(v, packet);
}

// Subtitles: each cue that shows inside the range, cut to it; cues do not overlap in the file
// (a cue that begins before the last one ends begins when it ends).
int ClipCopy::writeText(Track& track, AVPacket* packet) {
  int64_t begin = toTimeline(track, packet->pts);
  int64_t end = packet->duration > 0 ? toTimeline(track, packet->pts + packet->duration) : endUs_;
  begin = std::max({begin, startUs_, track.textShownUntil});
  end = std::min(end, endUs_);
  if (end <= begin) return 0;
  Packet out(av_packet_alloc());
  if (!out) return AVERROR(ENOMEM);
  if (track.converter) {
    auto text = track.converter->convert(packet);
    if (!text) {
      logf(LogLevel::Debug, "export: a subtitle is left out: %s", text.reason().c_str());
      return 0;
    }
    if (text->empty()) return 0;
    if (int made = av_new_packet(out.get(), static_cast<int>(text->size())); made < 0) return made;
    std::memcpy(out->data, text->data(), text->size());
  } else if (int referenced = av_packet_ref(out.get(), packet); referenced < 0) {
    return referenced;
  }
  AVRational to = track.out->time_base;
  out->pts = out->dts = av_rescale_q(begin - startUs_, kMicroseconds, to);
  out->duration = std::max<int64_t>(1, av_rescale_q(end - startUs_, kMicroseconds, to) - out->pts);
  out->stream_index = track.out->index;
  out->pos = -1;
  out->flags |= AV_PKT_FLAG_KEY;
  track.textShownUntil = end;
  track.any = true;
  return av_interleaved_write_frame(c_->out, out.get());
}

int ClipCopy::commit() {
  committed_ = true;
  for (auto& track : tracks_) {
    if (track->video) continue;
    for (auto& packet : track->before) {
      if (int r = write(*track, packet.get()); r < 0) return r;
    }
    for (auto& packet : track->from) {
      if (int r = track->text ? writeText(*track, packet.get()) : write(*track, packet.get()); r < 0) return r;
    }
    track->before.clear();
    track->from.clear();
  }
  for (auto& packet : waitingVideo_) {
    if (int r = write(*video_, packet.get()); r < 0) return r;
  }
  for (auto& packet : videoAfter_) {
    if (int r = writeVideo(packet.get()); r < 0) return r;
  }
  waitingVideo_.clear();
  videoAfter_.clear();
  return 0;
}

// Seeks a little before the start (so the sound's priming frames are read too); a demuxer that
// lands after the keyframe or after the sound's start (MPEG-TS searches by bytes, and its sound
// may lie ahead of its picture in the file) is sent further back, at last to the top of the
// file. True when no earlier place is left to try.
bool ClipCopy::seek() {
  static const double margins[] = {0.5, 3, 15};
  Track& by = video_ ? *video_ : *sounds_.front();
  int64_t first = by.in->start_time != AV_NOPTS_VALUE ? by.in->start_time : 0;
  waitingVideo_.clear();
  videoAfter_.clear();
  videoCertain_ = false;
  furthest_ = INT64_MIN;
  times_->reset();
  for (auto& track : tracks_) track->restart();
  for (;;) {
    int stage = attempt_++;
    if (stage < 3) {
      int64_t margin = av_rescale_q(static_cast<int64_t>(margins[stage] * 1e6), kMicroseconds, by.in->time_base);
      if (by.start - margin <= first) {
        attempt_ = 3;
        continue;
      }
      if (av_seek_frame(c_->in, by.index, by.start - margin, AVSEEK_FLAG_BACKWARD) >= 0) {
        // Landing in the middle of a file, a demuxer that finds sound frames in its packets
        // (MPEG-PS, MPEG-TS) may hand on the rest of a frame as the first one, with a time of
        // its own: it is not read as sound.
        for (Track* sound : sounds_) sound->skipFirst = true;
        return false;
      }
      continue;
    }
    if (stage == 3) {
      if (av_seek_frame(c_->in, by.index, first, AVSEEK_FLAG_BACKWARD) >= 0) return false;
      continue;
    }
    // Last, the file is opened again: reading starts at its very first packet.
    c_->source.reset();
    if (c_->open(source_)) {
      for (auto& track : tracks_) track->in = c_->in->streams[track->index];
    }  // else the copy stops: the source cannot be read again
    return true;
  }
}

// Whether the clip can be started: the picture's keyframe is certain (without a picture: the main
// sound has reached the start) and every sound track's priming frames were read (or a sound
// track does not reach the start: nothing of it for two seconds).
bool ClipCopy::ready() const {
  if (video_ ? !videoCertain_ : sounds_.front()->from.empty()) return false;
  bool allSeen =
      std::all_of(sounds_.begin(), sounds_.end(), [](const Track* sound) { return sound->seen || sound->done; });
  return allSeen || (furthest_ != INT64_MIN && furthest_ > startUs_ + 2000000);
}

// Handles one video packet whose times are complete.
int ClipCopy::onVideo(Packet packet) {
  Track& v = *video_;
  if (v.done) return 0;
  if (committed_) return writeVideo(packet.get());
  furthest_ = std::max(furthest_, toTimeline(v, packet->pts));
  if (videoCertain_) {
    videoAfter_.push_back(std::move(packet));
    return ready() ? commit() : 0;
  }
  bool key = packet->flags & AV_PKT_FLAG_KEY;
  bool startsHere = key && compare(v, packet->pts, startUs_) <= 0;
  if (startsHere) {
    waitingVideo_.clear();
    v.firstKeyPts = packet->pts;
    spoiled_ = false;
  }
  // No later keyframe can be shown at the start once decoding has passed it.
  bool certain = compare(v, packet->dts, startUs_) >= 0 || (key && compare(v, packet->pts, startUs_) > 0);
  if (waitingVideo_.empty() && !startsHere) {
    // Nothing to start from yet; once decoding has passed the start without a keyframe, the
    // seek landed after it.
    if (!key) return certain && !atTheTop_ && !spoiled_ ? 1 : 0;
    if (!atTheTop_ && !spoiled_) return 1;  // the seek landed after the keyframe
    // The source's first keyframe (or the first after damage) lies after the start: the
    // clip's picture begins there.
    lateStart_ = compare(v, packet->pts, startUs_) > 0;
    lateStartPts_ = packet->pts;
    v.firstKeyPts = packet->pts;
    startsHere = certain = true;
  }
  if (!certain) {
    // A leading picture of the keyframe (see writeVideo) is dropped; the rest waits.
    if (startsHere || packet->pts >= v.firstKeyPts) waitingVideo_.push_back(std::move(packet));
    return 0;
  }
  videoCertain_ = true;
  (startsHere ? waitingVideo_ : videoAfter_).push_back(std::move(packet));
  return ready() ? commit() : 0;
}

int ClipCopy::onAudio(Track& a, Packet packet) {
  if (a.done) return 0;
  if (a.skipFirst && !committed_) {
    a.skipFirst = false;
    return 0;
  }
  if (packet->pts == AV_NOPTS_VALUE) {
    if (a.lastEnd == AV_NOPTS_VALUE) return 0;  // a sound packet without a time cannot be placed
    packet->pts = packet->dts = a.lastEnd;
  }
  if (!isWholeAudioFrame(a.in->codecpar, packet.get())) {
    if (atTheTop_) return 0;  // read from the top, a piece that is not a frame is damage: left out
    // The demuxer lost the frames after the seek: the copy starts again from the file's top.
    attempt_ = 4;
    misframed_ = committed_;
    return committed_ ? AVERROR_INVALIDDATA : 1;
  }
  int64_t duration = packetDuration(a.in, false, packet.get());
  a.lastEnd = packet->pts + duration;
  if (!video_ && &a == sounds_.front()) furthest_ = std::max(furthest_, toTimeline(a, packet->pts));
  if (!committed_ && !a.seen) {
    // The first sound read since the seek must lie early enough to prime the decoder (unless
    // it is the sound's very first packet).
    a.seen = true;
    size_t preroll = audioPrerollFrames(a.in->codecpar, packet->size);
    int64_t needed = packet->pts + duration * static_cast<int64_t>(preroll);
    bool top = a.in->start_time != AV_NOPTS_VALUE && packet->pts <= a.in->start_time;
    if (!atTheTop_ && !top && compare(a, needed, startUs_) > 0) return 1;
  }
  if (compare(a, packet->pts, endUs_) >= 0) {
    a.done = true;
  } else if (committed_) {
    // Sound read only after the clip began (a file whose sound lies far from its picture):
    // what lies before the decoder's priming is not needed.
    int64_t primed =
        packet->pts + duration * (1 + static_cast<int64_t>(audioPrerollFrames(a.in->codecpar, packet->size)));
    if (!a.any && compare(a, primed, startUs_) <= 0) return 0;
    return write(a, packet.get());
  } else if (compare(a, packet->pts + duration, startUs_) <= 0) {
    a.before.push_back(std::move(packet));
    int smallest = INT32_MAX;
    for (const auto& before : a.before) smallest = std::min(smallest, before->size);
    while (a.before.size() > audioPrerollFrames(a.in->codecpar, smallest)) a.before.pop_front();
    return 0;
  } else {
    a.from.push_back(std::move(packet));
  }
  if (committed_) return 0;
  return ready() ? commit() : 0;
}

// Subtitles never hold the clip back: a cue that reaches into the range is kept, the rest read
// past.
int ClipCopy::onText(Track& t, Packet packet) {
  if (t.done || packet->pts == AV_NOPTS_VALUE) return 0;
  if (compare(t, packet->pts, endUs_) >= 0) {
    t.done = true;
    return 0;
  }
  if (packet->duration > 0 && compare(t, packet->pts + packet->duration, startUs_) <= 0) return 0;
  if (committed_) return writeText(t, packet.get());
  t.from.push_back(std::move(packet));
  return 0;
}

std::string ClipCopy::damage() const {
  return cutMidPacket_ || intactEnd_ ? "the source is cut off" : "the source is damaged";
}

// Marks the source damaged at `at` (timeline microseconds): nothing after it is copied.
void ClipCopy::damaged(int64_t at, const std::string& why) {
  if (!damagedAt_ || at < *damagedAt_) damagedAt_ = at;
  if (damage_.empty()) damage_ = why;
  for (auto& track : tracks_) track->done = true;
}

// Where the copied content stops: the decode time after the last packet of any picture or sound
// track.
int64_t ClipCopy::nextDecodeTime() const {
  int64_t at = endUs_;
  for (const auto& track : tracks_) {
    if (!track->text && track->nextDts != AV_NOPTS_VALUE) at = std::min(at, toTimeline(*track, track->nextDts));
  }
  return at;
}

std::optional<int64_t> ClipCopy::intactEnd() {
  if (intactEnd_) return intactEnd_;
  std::error_code error;
  auto bytes = std::filesystem::file_size(source_, error);
  if (error) return std::nullopt;
  // The first sample of a picture or sound track that the file does not hold whole.
  for (const auto& track : tracks_) {
    if (track->text) continue;
    int entries = avformat_index_get_entries_count(track->in);
    for (int i = 0; i < entries; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(track->in, i);
      if (entry->pos >= 0 && static_cast<uint64_t>(entry->pos) + static_cast<uint64_t>(entry->size) > bytes) {
        int64_t at = toTimeline(*track, entry->timestamp);
        if (!intactEnd_ || at < *intactEnd_) intactEnd_ = at;
        break;
      }
    }
  }
  return intactEnd_;
}

bool ClipCopy::onReadStopped(int read) {
  if (read == AVERROR_EOF || avio_feof(c_->in->pb)) {
    // The source's index promises more than the file holds: it is cut off where that begins.
    if (auto intact = intactEnd(); intact && *intact < endUs_) {
      damaged(std::max(startUs_, std::min(*intact, nextDecodeTime())), damage());
    } else if (read != AVERROR_EOF) {
      damaged(nextDecodeTime(), "the source ends early (" + averror(read) + ")");
    }
    return true;
  }
  damaged(nextDecodeTime(), damage() + " (" + averror(read) + ")");
  return false;
}

bool ClipCopy::onCorrupt(Track& track, const AVPacket& packet) {
  if (track.text) return false;  // a broken cue is left out; it spoils nothing else
  int64_t ticks = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
  if (ticks == AV_NOPTS_VALUE) ticks = track.nextDts;
  int64_t at = ticks != AV_NOPTS_VALUE ? toTimeline(track, ticks) : startUs_;
  if (!committed_ && at < startUs_) {
    // Before the start: the group of pictures (or the sound's priming) it belongs to is
    // spoiled; a later keyframe may still start the clip cleanly.
    if (&track == video_) {
      waitingVideo_.clear();
      times_->reset();
      spoiled_ = true;
    } else {
      track.before.clear();
    }
    return false;
  }
  if (at < endUs_) {
    intactEnd();
    damaged(std::max(at, startUs_), damage());
    return true;
  }
  return false;
}

int ClipCopy::onPacket(Track& track, Packet packet) {
  if (track.text) return onText(track, std::move(packet));
  if (&track != video_) return onAudio(track, std::move(packet));
  for (auto& complete : times_->push(std::move(packet))) {
    if (int result = onVideo(std::move(complete)); result != 0) return result;
  }
  return 0;
}

bool ClipCopy::allDone() const {
  return std::all_of(tracks_.begin(), tracks_.end(), [](const auto& t) { return t->text || t->done; });
}

Result<bool> ClipCopy::copyPackets(const std::atomic<bool>& cancelled) {
  atTheTop_ = seek();
  bool ended = false;  // the source's end was reached
  while (!allDone()) {
    if (cancelled) return false;
    if (!c_->in) return exportFailure(ExportErrorCode::SourceUnreadable, "the source cannot be read again");
    int read = av_read_frame(c_->in, c_->packet);
    if (read == AVERROR(EAGAIN)) continue;
    if (read == AVERROR_EOF && !committed_ && video_ && !videoCertain_ && !atTheTop_ && !spoiled_) {
      atTheTop_ = seek();  // the end, and no keyframe to start from: the seek landed after it
      continue;
    }
    if (read < 0) {
      if (cutMidPacket_ && (read == AVERROR_EOF || avio_feof(c_->in->pb))) {
        // The last packet of each stream is incomplete: what was shown whole before it is the clip.
        bool held = std::any_of(tracks_.begin(), tracks_.end(), [](const auto& t) { return t->held && !t->done; });
        for (auto& track : tracks_) track->held.reset();
        if (held) damaged(std::max(startUs_, nextDecodeTime()), damage() + " in the middle of a packet");
        ended = true;
        break;
      }
      ended = onReadStopped(read);
      break;
    }
    int index = c_->packet->stream_index;
    Track* track =
        index >= 0 && static_cast<size_t>(index) < bySource_.size() ? bySource_[static_cast<size_t>(index)] : nullptr;
    if (!track || track->done) {
      av_packet_unref(c_->packet);
      continue;
    }
    Packet packet(av_packet_alloc());
    if (!packet) return writingFailed(AVERROR(ENOMEM));
    av_packet_move_ref(packet.get(), c_->packet);
    if (cutMidPacket_ && !track->text) {
      std::swap(packet, track->held);  // the previous one is whole: this one follows it
      if (!packet) continue;
    }
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
      if (onCorrupt(*track, *packet)) break;
      continue;
    }
    int result = onPacket(*track, std::move(packet));
    if (result == 1) {  // the seek landed after the start: again, from further back
      atTheTop_ = seek();
      continue;
    }
    if (result < 0) return writingFailed(result);
  }
  if (ended && video_ && !video_->done) {
    for (auto& complete : times_->flush()) {
      if (int result = onVideo(std::move(complete)); result < 0) return writingFailed(result);
    }
  }
  if (!committed_) {
    if (int result = commit(); result < 0) return writingFailed(result);
  }
  if (std::none_of(tracks_.begin(), tracks_.end(), [](const auto& t) { return t->any; })) {
    return exportFailure(ExportErrorCode::NothingInRange, "the source holds nothing in the time range");
  }
  return true;
}

Result<void> ClipCopy::finish() {
  // What each track shows: up to the end, or to where its content (or the intact source) stops.
  // A video track cut off by damage shows only the pictures decoded before it; picture and
  // sound of a cut-off source end together.
  int64_t clipEnd = damagedAt_ ? std::min(endUs_, *damagedAt_) : endUs_;
  std::map<int, double> shown;
  longest_ = 0;
  for (const auto& track : tracks_) {
    if (!track->any || track->text) continue;
    int64_t until = std::min(clipEnd, toTimeline(*track, track->writtenEnd));
    if (track->video && damagedAt_ && track->nextDts != AV_NOPTS_VALUE) {
      until = std::min(until, toTimeline(*track, track->nextDts));
    }
    until = std::max(until, startUs_);
    shown[track->out->index] = static_cast<double>(until - startUs_) / 1e6;
    longest_ = std::max(longest_, until - startUs_);
  }
  // A range that shows nothing (it lies past where a damaged source ends) gives no file.
  if (longest_ <= 0) {
    std::string reason = "the source holds nothing between " + secondsText(startUs_) + " and " + secondsText(endUs_);
    if (damagedAt_ && *damagedAt_ <= startUs_) {
      int64_t intact = intactEnd_ ? std::min(*intactEnd_, *damagedAt_) : *damagedAt_;
      reason = damage_ + " at " + secondsText(intact) + ", before the clip's start (" + secondsText(startUs_) + ")";
    }
    return exportFailure(ExportErrorCode::NothingInRange, reason);
  }
  int trailer = av_write_trailer(c_->out);
  int closed = avio_closep(&c_->out->pb);
  if (trailer < 0 || closed < 0) {
    return exportFailure(ExportErrorCode::Unknown,
                         "finishing the movie failed: " + averror(trailer < 0 ? trailer : closed));
  }
  if (auto trimmed = setShownDurations(output_, shown); !trimmed) {
    return exportFailure(ExportErrorCode::Unknown, trimmed.reason());
  }
  shortfall_ = findShortfall();
  finished_ = true;
  return {};
}

// A clip that shows less than asked says why: damage, or a source that ends before the end it
// announced (a file cut off without damage to its last packet).
std::optional<Error> ClipCopy::findShortfall() const {
  auto shortened = [](std::string reason) { return exportFailure(ExportErrorCode::Shortened, std::move(reason)); };
  if (damagedAt_ && *damagedAt_ < endUs_) {
    return shortened(damage_ + " at " + secondsText(*damagedAt_) + ", so the clip ends there");
  }
  if (lateStart_) {
    return shortened("the source has no intact keyframe before " + secondsText(startUs_) +
                     ", so the clip's picture starts at " + secondsText(toTimeline(*video_, lateStartPts_)));
  }
  if (endUs_ - startUs_ - longest_ > 150000) {
    return shortened("the source ends at " + secondsText(startUs_ + longest_) + ", before the " + secondsText(endUs_) +
                     " it announces");
  }
  return std::nullopt;
}

}  // namespace platform
