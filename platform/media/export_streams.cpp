#include "platform/media/export_streams.h"

#include <algorithm>
#include <cstring>

#include "platform/media/export_session.h"
#include "platform/media/media_timeline.h"

namespace platform {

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

AVDictionary* muxerOptions(AVFormatContext* in, const Streams& streams) {
  AVDictionary* options = nullptr;
  int rate = streams.audio >= 0 ? in->streams[streams.audio]->codecpar->sample_rate : 0;
  if (av_dict_set(&options, "use_editlist", "1", 0) < 0 ||
      av_dict_set_int(&options, "movie_timescale", rate > 0 ? rate : 90000, 0) < 0) {
    av_dict_free(&options);  // without both the file would be wrong, not merely different
    return nullptr;
  }
  return options;
}

Result<AVStream*> addStream(AVFormatContext* in, int index, AVFormatContext* out, const std::string& fileType,
                            const TextConverter* converter) {
  AVStream* source = in->streams[index];
  AVCodecID codec = converter ? AV_CODEC_ID_MOV_TEXT : source->codecpar->codec_id;
  const char* kind = source->codecpar->codec_type == AVMEDIA_TYPE_VIDEO   ? "video"
                     : source->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? "sound"
                                                                          : "subtitle";
  // FFmpeg writes Vorbis into MP4 files by a mapping of its own that players do not read.
  bool privateMapping = codec == AV_CODEC_ID_VORBIS && fileType == kFileTypeMPEG4;
  if (privateMapping || avformat_query_codec(out->oformat, codec, FF_COMPLIANCE_NORMAL) != 1) {
    return Failure(std::string("its ") + kind + " codec " + avcodec_get_name(codec) + " cannot be copied into " +
                   fileTypeName(fileType));
  }
  AVStream* target = avformat_new_stream(out, nullptr);
  if (!target) return Failure("out of memory");
  if (converter) {
    target->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    target->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
    if (auto described = converter->describe(target->codecpar); !described) return described.error();
  } else if (avcodec_parameters_copy(target->codecpar, source->codecpar) < 0) {
    return Failure("out of memory");
  }
  target->codecpar->codec_tag = 0;
  // The audio edit list, not the muxer's idea of the encoder's delay, hides what lies before
  // the cut; the decoder is primed by the frames copied before it.
  target->codecpar->initial_padding = 0;
  AVCodecParameters* copied = target->codecpar;
  if (codec == AV_CODEC_ID_OPUS && copied->extradata_size >= 19 && std::memcmp(copied->extradata, "OpusHead", 8) == 0) {
    // Opus's own pre-skip would be applied on top of the edit list by some players: the edit
    // list alone says where the sound starts.
    copied->extradata[10] = copied->extradata[11] = 0;
  }
  target->time_base = converter ? AVRational{1, 1000} : source->time_base;
  // What a player shows of the track: its language, its title, whether it is the default.
  target->disposition = source->disposition & (AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED |
                                               AV_DISPOSITION_HEARING_IMPAIRED | AV_DISPOSITION_VISUAL_IMPAIRED);
  for (const char* key : {"language", "title"}) {
    if (const AVDictionaryEntry* entry = av_dict_get(source->metadata, key, nullptr, 0)) {
      if (av_dict_set(&target->metadata, key, entry->value, 0) < 0) return Failure("out of memory");
    }
  }
  size_t size = 0;
  if (const uint8_t* matrix = av_stream_get_side_data(source, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
    uint8_t* copy = av_stream_new_side_data(target, AV_PKT_DATA_DISPLAYMATRIX, size);
    if (!copy) return Failure("out of memory");
    std::memcpy(copy, matrix, size);
  }
  return target;
}

TextConverter::~TextConverter() {
  avcodec_free_context(&decoder_);
  avcodec_free_context(&encoder_);
}

std::unique_ptr<TextConverter> TextConverter::open(const AVCodecParameters* source) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(source->codec_id);
  if (!descriptor || !(descriptor->props & AV_CODEC_PROP_TEXT_SUB)) return nullptr;
  const AVCodec* decoder = avcodec_find_decoder(source->codec_id);
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MOV_TEXT);
  if (!decoder || !encoder) return nullptr;
  std::unique_ptr<TextConverter> converter(new TextConverter);
  converter->decoder_ = avcodec_alloc_context3(decoder);
  converter->encoder_ = avcodec_alloc_context3(encoder);
  AVCodecContext* in = converter->decoder_;
  AVCodecContext* out = converter->encoder_;
  if (!in || !out || avcodec_parameters_to_context(in, source) < 0) return nullptr;
  in->pkt_timebase = AVRational{1, 1000};
  if (avcodec_open2(in, decoder, nullptr) < 0) return nullptr;
  out->time_base = AVRational{1, 1000};
  // The styling the cues refer to (the decoder's ASS header) goes with the encoder.
  if (in->subtitle_header && in->subtitle_header_size > 0) {
    out->subtitle_header = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(in->subtitle_header_size) + 1));
    if (!out->subtitle_header) return nullptr;
    std::memcpy(out->subtitle_header, in->subtitle_header, static_cast<size_t>(in->subtitle_header_size));
    out->subtitle_header_size = in->subtitle_header_size;
  }
  if (avcodec_open2(out, encoder, nullptr) < 0) return nullptr;
  return converter;
}

Result<std::vector<uint8_t>> TextConverter::convert(const AVPacket* packet) {
  AVSubtitle cue{};
  int got = 0;
  // The decoder takes a packet it may not change; FFmpeg's signature is older than that promise.
  if (avcodec_decode_subtitle2(decoder_, &cue, &got, const_cast<AVPacket*>(packet)) < 0) {
    return Failure("a subtitle cannot be read");
  }
  if (!got) return std::vector<uint8_t>{};
  std::vector<uint8_t> text(1 << 16);
  int size =
      cue.num_rects > 0 ? avcodec_encode_subtitle(encoder_, text.data(), static_cast<int>(text.size()), &cue) : 0;
  avsubtitle_free(&cue);
  if (size < 0) return Failure("a subtitle cannot be written as QuickTime text");
  text.resize(static_cast<size_t>(size));
  return text;
}

Result<void> TextConverter::describe(AVCodecParameters* parameters) const {
  if (avcodec_parameters_from_context(parameters, encoder_) < 0) return Failure("out of memory");
  return {};
}

namespace {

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
  bool ok = true;
  for (int index : {streams.video, streams.audio}) {
    if (index >= 0) ok = ok && addStream(in, index, out, fileType).ok();
  }
  ok = ok && avio_open_dyn_buf(&out->pb) >= 0;
  if (ok) {
    AVDictionary* options = muxerOptions(in, streams);
    ok = options && avformat_init_output(out, &options) >= 0;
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

}  // namespace

namespace {

// "sound track 2 (fra, ac3)": the track's number among the movie's tracks of its kind, its
// language and codec.
std::string trackName(AVFormatContext* in, int index) {
  const AVStream* stream = in->streams[index];
  AVMediaType type = stream->codecpar->codec_type;
  int number = 0;
  for (int i = 0; i <= index; ++i) {
    const AVStream* other = in->streams[i];
    if (other->codecpar->codec_type != type) continue;
    if (type == AVMEDIA_TYPE_VIDEO && !isMovieStream(other, true)) continue;  // covers are not counted
    ++number;
  }
  std::string name = type == AVMEDIA_TYPE_VIDEO ? "video" : type == AVMEDIA_TYPE_AUDIO ? "sound" : "subtitle";
  name += " track " + std::to_string(number) + " (";
  if (const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0)) {
    if (std::string(language->value) != "und") name += std::string(language->value) + ", ";
  }
  return name + avcodec_get_name(stream->codecpar->codec_id) + ")";
}

}  // namespace

TrackPlan planTracks(AVFormatContext* in, const Streams& streams, const std::string& fileType) {
  TrackPlan plan;
  for (int index : {streams.video, streams.audio}) {
    if (index >= 0) plan.tracks.push_back({index, false});
  }
  const AVOutputFormat* muxer = av_guess_format(muxerName(fileType), nullptr, nullptr);
  for (int i = 0; i < static_cast<int>(in->nb_streams); ++i) {
    if (i == streams.video || i == streams.audio) continue;
    const AVStream* stream = in->streams[i];
    AVCodecID codec = stream->codecpar->codec_id;
    auto leaveOut = [&](const std::string& why) { plan.leftOut.push_back(trackName(in, i) + ": " + why); };
    switch (stream->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        // Covers and chapter pictures go with the file, not with a span of it.
        if (isMovieStream(stream, true)) leaveOut("a clip holds one picture track, the movie's main one");
        break;
      case AVMEDIA_TYPE_AUDIO:
        if (!isMovieStream(stream, false)) {
          leaveOut("its sound cannot be read");
        } else if ((codec == AV_CODEC_ID_VORBIS && fileType == kFileTypeMPEG4) || !muxer ||
                   avformat_query_codec(muxer, codec, FF_COMPLIANCE_NORMAL) != 1) {
          leaveOut(fileTypeName(fileType) + " cannot hold its codec");
        } else {
          plan.tracks.push_back({i, false});
        }
        break;
      case AVMEDIA_TYPE_SUBTITLE: {
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
        bool text = descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
        if (muxer && avformat_query_codec(muxer, codec, FF_COMPLIANCE_NORMAL) == 1) {
          plan.tracks.push_back({i, false});
        } else if (text && TextConverter::open(stream->codecpar)) {
          plan.tracks.push_back({i, true});
        } else {
          leaveOut(text ? "its cues cannot be read"
                        : fileTypeName(fileType) + " cannot hold subtitles made of pictures");
        }
        break;
      }
      default:
        break;  // data (time codes, chapters' text) and attachments (fonts) are not tracks to see or hear
    }
  }
  return plan;
}

Result<void> muxerTakes(AVFormatContext* in, const Streams& streams, const std::string& fileType) {
  if (muxerAccepts(in, streams, fileType)) return {};
  return Failure(refusal(in, streams, {fileType}));
}

Result<std::vector<std::string>> fileTypesFor(AVFormatContext* in, const Streams& streams) {
  std::vector<std::string> candidates{kFileTypeQuickTimeMovie, kFileTypeMPEG4}, types;
  for (const auto& type : candidates) {
    if (muxerAccepts(in, streams, type)) types.push_back(type);
  }
  if (types.empty()) return Failure(refusal(in, streams, candidates));
  return types;
}

// One frame for the overlap of the decoder's transform; MP3 also needs the bit reservoir (up to 511
// bytes of the frames before); Opus 80 ms to converge.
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

bool isWholeAudioFrame(const AVCodecParameters* codec, const AVPacket* packet) {
  AVCodecID id = codec->codec_id;
  if (id != AV_CODEC_ID_MP1 && id != AV_CODEC_ID_MP2 && id != AV_CODEC_ID_MP3) return true;
  if (packet->size < 4) return false;
  const uint8_t* b = packet->data;
  uint32_t header = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  if ((header & 0xFFE00000u) != 0xFFE00000u) return false;
  int version = (header >> 19) & 3;  // 0: MPEG-2.5, 2: MPEG-2, 3: MPEG-1
  int layer = 4 - static_cast<int>((header >> 17) & 3);
  int bitrateIndex = (header >> 12) & 15;
  int rateIndex = (header >> 10) & 3;
  int padding = (header >> 9) & 1;
  if (version == 1 || layer == 4 || bitrateIndex == 15 || rateIndex == 3) return false;
  static const int rates[] = {44100, 48000, 32000};
  int rate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  if (codec->sample_rate > 0 && rate != codec->sample_rate) return false;
  if (bitrateIndex == 0) return true;  // free format: no size to compare
  static const int kbps[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                     {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  int bitrate = kbps[version == 3 ? 0 : 1][layer - 1][bitrateIndex] * 1000;
  int bytes = layer == 1 ? (12 * bitrate / rate + padding) * 4
                         : (layer == 3 && version != 3 ? 72 : 144) * bitrate / rate + padding;
  return packet->size == bytes;
}

}  // namespace platform
