#include "platform/media/audio_output.h"

#include <SDL2/SDL.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/foundation/log.h"
#include "platform/media/sound_reader.h"

namespace platform {

namespace {
constexpr int kBytesPerSecond = SoundReader::kRate * SoundReader::kChannels * static_cast<int>(sizeof(int16_t));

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

unsigned AudioOutput::openDevice() {
  SDL_AudioSpec want{}, have{};
  want.freq = SoundReader::kRate;
  want.format = AUDIO_S16SYS;
  want.channels = SoundReader::kChannels;
  want.samples = 1024;
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

std::unique_ptr<AudioOutput> AudioOutput::open(const std::string& path) {
  quietenAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    logf(LogLevel::Warning, "media: no sound device (%s); playing silently", SDL_GetError());
    return nullptr;
  }
  // Whether a device can be opened at all is known now, not at the first play.
  SDL_AudioDeviceID device = openDevice();
  if (device == 0) {
    logf(LogLevel::Warning, "media: the sound device cannot be opened (%s); playing silently", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  SDL_CloseAudioDevice(device);
  std::unique_ptr<AudioOutput> output(new AudioOutput);
  output->path_ = path;
  return output;
}

AudioOutput::~AudioOutput() {
  stop();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioOutput::start(double seconds) {
  stop();
  device_ = openDevice();
  if (device_ == 0) {
    logf(LogLevel::Debug, "media: the sound device cannot be opened (%s); playing silently", SDL_GetError());
    return;
  }
  running_ = true;
  feeder_ = std::thread([this, seconds] { feed(seconds); });
  SDL_PauseAudioDevice(device_, 0);
}

void AudioOutput::stop() {
  running_ = false;
  if (feeder_.joinable()) feeder_.join();
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
}

void AudioOutput::feed(double from) {
  auto reader = SoundReader::open(path_, from);
  if (!reader) return;
  while (running_) {
    if (SDL_GetQueuedAudioSize(device_) > static_cast<Uint32>(kBytesPerSecond)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    auto samples = reader->next();
    if (!samples) break;
    if (!samples->empty()) {
      SDL_QueueAudio(device_, samples->data(), static_cast<Uint32>(samples->size() * sizeof(int16_t)));
    }
  }
}

}  // namespace platform
