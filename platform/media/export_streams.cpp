#include "platform/media/export_streams.h"

#include <algorithm>
#include <cstring>

#include "platform/media/export_session.h"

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

Result<void> addStreams(AVFormatContext* in, const Streams& streams, AVFormatContext* out, const std::string& fileType,
                        std::vector<int>& outputIndex) {
  outputIndex.assign(in->nb_streams, -1);
  for (int index : {streams.video, streams.audio}) {
    if (index < 0) continue;
    AVStream* source = in->streams[index];
    AVCodecID codec = source->codecpar->codec_id;
    // FFmpeg writes Vorbis into MP4 files by a mapping of its own that players do not read.
    bool privateMapping = codec == AV_CODEC_ID_VORBIS && fileType == kFileTypeMPEG4;
    if (privateMapping || avformat_query_codec(out->oformat, codec, FF_COMPLIANCE_NORMAL) != 1) {
      return Failure(std::string("its ") + (index == streams.video ? "video" : "sound") + " codec " +
                     avcodec_get_name(codec) + " cannot be copied into " + fileTypeName(fileType));
    }
    AVStream* target = avformat_new_stream(out, nullptr);
    if (!target || avcodec_parameters_copy(target->codecpar, source->codecpar) < 0) return Failure("out of memory");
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
      uint8_t* copy = av_stream_new_side_data(target, AV_PKT_DATA_DISPLAYMATRIX, size);
      if (!copy) return Failure("out of memory");
      std::memcpy(copy, matrix, size);
    }
    outputIndex[static_cast<size_t>(index)] = target->index;
  }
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
  std::vector<int> outputIndex;
  bool ok = addStreams(in, streams, out, fileType, outputIndex).ok() && avio_open_dyn_buf(&out->pb) >= 0;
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

}  // namespace platform
