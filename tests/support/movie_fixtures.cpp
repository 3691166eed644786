#include "tests/support/movie_fixtures.h"

#include "platform/foundation/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace media_testing {
namespace fs = std::filesystem;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The movies are made once per build folder and shared by every test program (a lock keeps two
// programs started together from making them twice).
std::optional<Movies> make() {
  fs::path dir = MOVIE_CACHE_DIR;
  std::error_code error;
  fs::create_directories(dir, error);
  int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0) return std::nullopt;
  ::flock(lock, LOCK_EX);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  Movies m{dir / "h264.mp4",    dir / "hevc.mp4",      dir / "vfr.mp4",       dir / "rotated.mp4",
           dir / "audio.m4a",   dir / "truncated.mp4", dir / "text.mov",      dir / "longer.mp4",
           dir / "formats.mp4", dir / "formats.mov",   dir / "formats.mkv",   dir / "formats.webm",
           dir / "formats.ts",  dir / "formats.avi",   dir / "vp8vorbis.webm"};
  auto dropMissing = [&] {
    for (auto* file : {&m.hevc, &m.mp4, &m.mov, &m.mkv, &m.webm, &m.ts, &m.avi, &m.vp8Vorbis}) {
      if (!fs::exists(*file, error)) file->clear();
    }
  };
  if (fs::exists(dir / ".complete4", error)) {
    dropMissing();
    return m;
  }
  const std::string source =
      "ffmpeg -y -hide_banner -f lavfi -i 'testsrc2=size=320x240:rate=30,hue=H=t*6.2832' "
      "-f lavfi -i 'sine=frequency=440:sample_rate=44100' -t 3 ";
  if (!run(source + "-c:v libx264 -bf 2 -g 15 -pix_fmt yuv420p -c:a aac " + m.h264.string())) return std::nullopt;
  if (!run(source +
           "-c:v libx265 -x265-params bframes=2:keyint=15:log-level=error -pix_fmt yuv420p -c:a aac "
           "-tag:v hvc1 " +
           m.hevc.string())) {
    m.hevc.clear();
  }
  // Frames dropped at uneven spots make the frame durations vary.
  if (!run("ffmpeg -y -hide_banner -f lavfi -i 'testsrc2=size=320x240:rate=30,hue=H=t*6.2832' -t 3 "
           "-vf \"select='not(eq(mod(n\\,7)\\,3))'\" -vsync vfr -c:v libx264 -bf 2 -g 15 -pix_fmt yuv420p " +
           m.vfr.string())) {
    return std::nullopt;
  }
  // The rotation mark is written by a stream copy (an encode would drop it).
  if (!run("ffmpeg -y -hide_banner -i " + m.h264.string() + " -c copy -metadata:s:v:0 rotate=90 " +
           m.rotated.string())) {
    return std::nullopt;
  }
  if (!run("ffmpeg -y -hide_banner -f lavfi -i 'sine=frequency=300' -t 2 -c:a aac " + m.audioOnly.string())) {
    return std::nullopt;
  }
  // Index first, so that the cut leaves a readable movie whose last part is missing.
  fs::path indexed = dir / "indexed.mp4";
  if (!run("ffmpeg -y -hide_banner -i " + m.h264.string() + " -c copy -movflags +faststart " + indexed.string())) {
    return std::nullopt;
  }
  std::string bytes = platform::readWholeFile(indexed).value_or("");
  std::ofstream(m.truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::ofstream(m.notAMovie) << "this is not a movie\n";
  if (!run("ffmpeg -y -hide_banner -f lavfi -i 'testsrc2=size=320x240:rate=30,hue=H=t*2' "
           "-f lavfi -i 'sine=frequency=440:sample_rate=44100' -t 10.6 "
           "-c:v libx264 -bf 2 -g 30 -pix_fmt yuv420p -c:a aac " +
           m.longer.string())) {
    return std::nullopt;
  }
  // The containers: each encoder may be missing, which leaves that movie out.
  const std::string formats =
      "ffmpeg -y -hide_banner -f lavfi -i 'testsrc2=size=320x240:rate=30,hue=H=t*6.2832' "
      "-f lavfi -i 'aevalsrc=0.4*sin(2*PI*(600*t+40*sin(2*PI*3*t)+25*sin(2*PI*7.3*t))):s=48000' -t 4 ";
  const std::string h264 = "-c:v libx264 -bf 2 -g 15 -pix_fmt yuv420p ";
  run(formats + h264 + "-c:a aac " + m.mp4.string());
  run(formats + h264 + "-c:a pcm_s16le " + m.mov.string());
  run(formats + h264 + "-c:a aac " + m.mkv.string());
  run(formats + "-c:v libvpx-vp9 -g 15 -b:v 400k -deadline realtime -cpu-used 8 -c:a libopus " + m.webm.string());
  // Open GOPs: the B-frames after each I-frame refer to the group before.
  run(formats + "-c:v mpeg2video -bf 2 -g 15 -b:v 2M -c:a mp2 " + m.ts.string());
  run(formats + "-c:v mpeg4 -bf 2 -g 15 -q:v 3 -c:a libmp3lame " + m.avi.string());
  run(formats + "-c:v libvpx -g 15 -b:v 400k -deadline realtime -c:a libvorbis " + m.vp8Vorbis.string());
  dropMissing();
  std::ofstream(dir / ".complete4") << "1";
  return m;
}

}  // namespace

namespace {

// The standard output of a command.
std::string output(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

std::string quoted(const fs::path& file) { return "'" + file.string() + "'"; }

double firstNumber(const std::string& text) {
  for (size_t at = 0; at < text.size(); ++at) {
    char* end = nullptr;
    double value = std::strtod(text.c_str() + at, &end);
    if (end != text.c_str() + at && std::isfinite(value)) return value;
    at = text.find_first_of(",\n", at);
    if (at == std::string::npos) break;
  }
  return 0;
}

}  // namespace

std::vector<std::string> shownFrameHashes(const fs::path& file) {
  std::string text = output("ffmpeg -v error -i " + quoted(file) + " -map 0:v -f framemd5 - 2>/dev/null");
  std::vector<std::string> hashes;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::string hash = line.substr(line.rfind(',') + 1);
    hash.erase(0, hash.find_first_not_of(' '));
    hash.erase(hash.find_last_not_of(" \r") + 1);
    hashes.push_back(hash);
  }
  return hashes;
}

PlayedSound playedSound(const fs::path& file) {
  PlayedSound sound;
  sound.rate =
      static_cast<int>(firstNumber(output("ffprobe -v error -select_streams a:0 -show_entries "
                                          "stream=sample_rate -of csv=p=0 " +
                                          quoted(file) + " 2>/dev/null")));
  sound.start =
      firstNumber(output("ffprobe -v error -select_streams a:0 -read_intervals %+#4 -show_entries "
                         "frame=best_effort_timestamp_time -of csv=p=0 " +
                         quoted(file) + " 2>/dev/null"));
  std::string raw = output("ffmpeg -v error -i " + quoted(file) + " -map 0:a:0 -ac 1 -f f32le - 2>/dev/null");
  sound.samples.resize(raw.size() / sizeof(float));
  std::memcpy(sound.samples.data(), raw.data(), sound.samples.size() * sizeof(float));
  return sound;
}

double firstPictureTime(const fs::path& file) {
  return firstNumber(
      output("ffprobe -v error -select_streams v:0 -read_intervals %+#4 -show_entries "
             "frame=best_effort_timestamp_time -of csv=p=0 " +
             quoted(file) + " 2>/dev/null"));
}

std::vector<double> shownFrameTimes(const fs::path& file) {
  std::string text = output(
      "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
      "-of csv=p=0 " +
      quoted(file) + " 2>/dev/null");
  std::vector<double> times;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty()) times.push_back(firstNumber(line));
  }
  return times;
}

double soundTrackDuration(const fs::path& file) {
  return firstNumber(output("ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 " +
                            quoted(file) + " 2>/dev/null"));
}

const std::optional<Movies>& movies() {
  static const std::optional<Movies> made = make();
  return made;
}

std::vector<uint32_t> referenceFrame(const fs::path& file, int index, int width, int height) {
  std::string command = "ffmpeg -hide_banner -loglevel error -i " + quoted(file) + " -vf 'select=eq(n\\," +
                        std::to_string(index) + ")' -vframes 1 -f rawvideo -pix_fmt bgra -";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  size_t got = pipe ? std::fread(pixels.data(), 4, pixels.size(), pipe) : 0;
  if (pipe) ::pclose(pipe);
  if (got != pixels.size()) pixels.clear();
  return pixels;
}

double meanDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double total = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (int shift : {0, 8, 16})
      total += std::abs(static_cast<int>((a[i] >> shift) & 0xff) - static_cast<int>((b[i] >> shift) & 0xff));
  }
  return total / (static_cast<double>(a.size()) * 3);
}

}  // namespace media_testing
