#include "platform/media/audio_output.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}
#include <SDL2/SDL.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/media/media_log.h"
#include "platform/media/media_timeline.h"

namespace platform {

namespace {
constexpr int kRate = 44100;
constexpr int kBytesPerSecond = kRate * 2 * 2;

// The ALSA library writes its own complaints to standard error (eight lines on a machine without
// a sound card) before SDL reports one failure; they go to the log as debug lines instead, and
// our one line says what it means.
extern "C" void alsaComplaint(const char* file, int line, const char* function, int error, const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  logf(LogLevel::Debug, "alsa: %s:%d (%s) %s%s%s", file ? file : "", line, function ? function : "", text,
       error ? ": " : "", error ? std::strerror(error < 0 ? -error : error) : "");
}

void quietenAlsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library SDL loads itself; loaded here first (and kept), its handler stays ours.
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!alsa) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto setHandler = reinterpret_cast<int (*)(Handler)>(::dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler) setHandler(alsaComplaint);
  });
}

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::open(const std::string& path) {
  routeMediaLibraryLog();
  quietenAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    logf(LogLevel::Warning, "media: no sound device (%s); playing silently", SDL_GetError());
    return nullptr;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = kRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    logf(LogLevel::Warning, "media: the sound device cannot be opened (%s); playing silently", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  std::unique_ptr<AudioOutput> output(new AudioOutput);
  output->device_ = device;
  output->path_ = path;
  return output;
}

AudioOutput::~AudioOutput() {
  stop();
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioOutput::start(double seconds) {
  stop();
  SDL_ClearQueuedAudio(device_);
  running_ = true;
  feeder_ = std::thread([this, seconds] { feed(seconds); });
  SDL_PauseAudioDevice(device_, 0);
}

void AudioOutput::stop() {
  running_ = false;
  if (feeder_.joinable()) feeder_.join();
  SDL_PauseAudioDevice(device_, 1);
  SDL_ClearQueuedAudio(device_);
}

void AudioOutput::feed(double from) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path_.c_str(), nullptr, nullptr) != 0) return;
  const AVCodec* decoder = nullptr;
  int stream = avformat_find_stream_info(format, nullptr) >= 0
                   ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)
                   : -1;
  AVCodecContext* codec = stream >= 0 && decoder ? avcodec_alloc_context3(decoder) : nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (codec && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
      avcodec_open2(codec, decoder, nullptr) >= 0) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, kRate, &codec->ch_layout, codec->sample_fmt,
                        codec->sample_rate, 0, nullptr);
    AVStream* s = format->streams[stream];
    // The movie's time zero (its first picture): the sound keeps its place relative to it.
    int64_t origin = timelineOrigin(format, stream);
    int64_t target =
        origin + av_rescale_q(static_cast<int64_t>(std::llround(from * 1e6)), AVRational{1, 1000000}, s->time_base);
    av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD);
    if (resampler && swr_init(resampler) >= 0) {
      while (running_) {
        if (SDL_GetQueuedAudioSize(device_) > static_cast<Uint32>(kBytesPerSecond)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        if (av_read_frame(format, packet) < 0) break;
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) {
          while (avcodec_receive_frame(codec, frame) == 0) {
            // Samples before the start point are dropped, so the sound begins where the picture does.
            double at = (frame->pts - origin) * av_q2d(s->time_base);
            if (at + static_cast<double>(frame->nb_samples) / codec->sample_rate < from) continue;
            int capacity = swr_get_out_samples(resampler, frame->nb_samples);
            std::vector<int16_t> samples(static_cast<size_t>(capacity) * 2);
            uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data())};
            int converted = swr_convert(resampler, out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                        frame->nb_samples);
            if (converted > 0) SDL_QueueAudio(device_, samples.data(), static_cast<Uint32>(converted * 4));
          }
        }
        av_packet_unref(packet);
      }
    }
  }
  swr_free(&resampler);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
}

}  // namespace platform
