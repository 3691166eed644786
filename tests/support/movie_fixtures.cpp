/*
 * Makes the test movies with the ffmpeg program and reads back what ffmpeg plays from them. make
 * runs once per program through movies(), under a file lock in a shared cache folder. It skips all
 * work when the marker of an earlier complete run exists. The readers run ffmpeg or ffprobe,
 * capture standard output and turn it into hashes, float samples, times or BGRA pixels;
 * firstNumber pulls the first finite number out of ffprobe's CSV.
 */
#include "tests/support/movie_fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/foundation/atomic_file.h"
#include "tests/support/program_run.h"

namespace media_testing {
namespace fs = std::filesystem;

namespace {

using Arguments = std::vector<std::string>;

Arguments operator+(Arguments first, const Arguments& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The movies are made once per build folder and shared by every test program (a lock keeps two
// programs started together from making them twice).
std::optional<Movies> make() {
  fs::path dir = MOVIE_CACHE_DIR;
  std::error_code error;
  fs::create_directories(dir, error);
  // The lock is held until Unlock closes the descriptor when make returns, on every path. A second
  // program started together waits here and then finds the marker.
  int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0) return std::nullopt;
  ::flock(lock, LOCK_EX);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  Movies m{dir / "h264.mp4",      dir / "hevc.mp4",     dir / "vfr.mp4",    dir / "rotated.mp4", dir / "audio.m4a",
           dir / "truncated.mp4", dir / "text.mov",     dir / "longer.mp4", dir / "formats.mp4", dir / "formats.mov",
           dir / "formats.mkv",   dir / "formats.webm", dir / "formats.ts", dir / "formats.avi", dir / "vp8vorbis.webm",
           dir / "formats.mpg",   dir / "tracks.mkv",   dir / "cut.ts"};
  // Only the optional movies are cleared when absent; the others are required, and their failure
  // returns nothing.
  auto dropMissing = [&] {
    for (auto* file :
         {&m.hevc, &m.mp4, &m.mov, &m.mkv, &m.webm, &m.ts, &m.avi, &m.vp8Vorbis, &m.ps, &m.tracks, &m.cutTs}) {
      if (!fs::exists(*file, error)) file->clear();
    }
  };
  if (fs::exists(dir / ".complete5", error)) {
    dropMissing();
    return m;
  }
  const Arguments turningHue = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30,hue=H=t*6.2832"};
  const Arguments tone = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"};
  const Arguments source = turningHue + tone + Arguments{"-t", "3"};
  const Arguments h264 = {"-c:v", "libx264", "-bf", "2", "-g", "15", "-pix_fmt", "yuv420p"};
  // A required movie that fails returns nothing, and movies() keeps that result for the whole
  // program.
  if (!ffmpeg(source + h264 + Arguments{"-c:a", "aac", m.h264})) return std::nullopt;
  if (!ffmpeg(source + Arguments{"-c:v", "libx265", "-x265-params", "bframes=2:keyint=15:log-level=error", "-pix_fmt",
                                 "yuv420p", "-c:a", "aac", "-tag:v", "hvc1", m.hevc})) {
    m.hevc.clear();
  }
  // Frames dropped at uneven spots make the frame durations vary.
  if (!ffmpeg(turningHue + Arguments{"-t", "3", "-vf", "select='not(eq(mod(n\\,7)\\,3))'", "-vsync", "vfr"} + h264 +
              Arguments{m.vfr})) {
    return std::nullopt;
  }
  // The rotation mark is written by a stream copy (an encode would drop it).
  if (!ffmpeg({"-i", m.h264, "-c", "copy", "-metadata:s:v:0", "rotate=90", m.rotated})) return std::nullopt;
  if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300", "-t", "2", "-c:a", "aac", m.audioOnly})) return std::nullopt;
  // Index first, so that the cut leaves a readable movie whose last part is missing.
  fs::path indexed = dir / "indexed.mp4";
  if (!ffmpeg({"-i", m.h264, "-c", "copy", "-movflags", "+faststart", indexed})) return std::nullopt;
  // Half of the faststart copy keeps the index at the front and drops the last half of the media
  // data.
  std::string bytes = platform::readWholeFile(indexed).value_or("");
  std::ofstream(m.truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::ofstream(m.notAMovie) << "this is not a movie\n";
  if (!ffmpeg(Arguments{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30,hue=H=t*2"} + tone +
              Arguments{"-t", "10.6", "-c:v", "libx264", "-bf", "2", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac",
                        m.longer})) {
    return std::nullopt;
  }
  // The containers: each encoder may be missing, which leaves that movie out.
  const Arguments formats =
      turningHue + Arguments{"-f", "lavfi",
                             "-i", "aevalsrc=0.4*sin(2*PI*(600*t+40*sin(2*PI*3*t)+25*sin(2*PI*7.3*t))):s=48000",
                             "-t", "4"};
  // The results of these calls are ignored; dropMissing below clears the paths of files that were
  // not made.
  ffmpeg(formats + h264 + Arguments{"-c:a", "aac", m.mp4});
  ffmpeg(formats + h264 + Arguments{"-c:a", "pcm_s16le", m.mov});
  ffmpeg(formats + h264 + Arguments{"-c:a", "aac", m.mkv});
  ffmpeg(formats + Arguments{"-c:v", "libvpx-vp9", "-g", "15", "-b:v", "400k", "-deadline", "realtime", "-cpu-used",
                             "8", "-c:a", "libopus", m.webm});
  // Open GOPs: the B-frames after each I-frame refer to the group before.
  ffmpeg(formats + Arguments{"-c:v", "mpeg2video", "-bf", "2", "-g", "15", "-b:v", "2M", "-c:a", "mp2", m.ts});
  ffmpeg(formats + Arguments{"-c:v", "mpeg4", "-bf", "2", "-g", "15", "-q:v", "3", "-c:a", "libmp3lame", m.avi});
  ffmpeg(formats + Arguments{"-c:v", "libvpx", "-g", "15", "-b:v", "400k", "-deadline", "realtime", "-c:a", "libvorbis",
                             m.vp8Vorbis});
  // MPEG-PS packs of 2 KB cut the sound frames anywhere, as DVDs and cameras do.
  ffmpeg(formats +
         Arguments{"-c:v", "mpeg2video", "-bf", "2", "-g", "15", "-b:v", "2M", "-c:a", "mp2", "-f", "mpeg", m.ps});
  fs::path cues = dir / "cues.srt";
  std::ofstream(cues) << "1\n00:00:00,500 --> 00:00:01,500\nOne\n\n2\n00:00:02,000 --> 00:00:03,500\nTwo\n";
  ffmpeg(turningHue + Arguments{"-f",   "lavfi", "-i",   "sine=frequency=500:sample_rate=48000",
                                "-f",   "lavfi", "-i",   "sine=frequency=800:sample_rate=48000",
                                "-i",   cues,    "-t",   "4",
                                "-map", "0:v",   "-map", "1:a",
                                "-map", "2:a",   "-map", "3:s"} +
         h264 +
         Arguments{"-c:a:0", "aac", "-c:a:1", "ac3", "-c:s", "srt", "-metadata:s:a:0", "language=eng",
                   "-metadata:s:a:1", "language=fra", "-metadata:s:s:0", "language=eng", m.tracks});
  if (fs::exists(m.ts, error)) {
    std::string ts = platform::readWholeFile(m.ts).value_or("");
    // The cut rounds 70% of the size down to whole 188-byte packets and adds 97 bytes, ending
    // inside a packet. For 1,000,000 bytes, 700000 / 188 = 3723 packets, or 699924 bytes, plus 97
    // gives 700021.
    std::ofstream(m.cutTs, std::ios::binary) << ts.substr(0, ts.size() * 7 / 10 / 188 * 188 + 97);
  }
  dropMissing();
  // Written last, so the check above only succeeds after every step here has run; a run cut short
  // starts over next time.
  std::ofstream(dir / ".complete5") << "1";
  return m;
}

// What a probing program (ffmpeg, ffprobe) writes to standard output.
std::string output(const Arguments& arguments) { return testing_support::runProgram(arguments).out; }

// Tries strtod at the start of each comma- or newline-separated field and returns the first finite
// value, or 0 when there is none. For ",30" the first try fails, the search finds the comma at 0,
// the loop steps past it, and 30 is returned.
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

// ffprobe's answer for the first stream of a kind ("v:0", "a:0"): `entries` as CSV without keys.
std::string probe(const fs::path& file, const std::string& stream, const Arguments& entries) {
  return output(Arguments{"ffprobe", "-v", "error", "-select_streams", stream} + entries +
                Arguments{"-of", "csv=p=0", file});
}

}  // namespace

std::vector<std::string> shownFrameHashes(const fs::path& file) {
  std::vector<std::string> hashes;
  for (const auto& line :
       testing_support::linesOf(output({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v", "-f", "framemd5", "-"}))) {
    // Lines starting with # are framemd5's header. The hash is the last comma field, trimmed of
    // spaces and a carriage return.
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
  sound.rate = static_cast<int>(firstNumber(probe(file, "a:0", {"-show_entries", "stream=sample_rate"})));
  // "%+#4" reads only the first four packets, which is enough for the first frame's time.
  sound.start =
      firstNumber(probe(file, "a:0", {"-read_intervals", "%+#4", "-show_entries", "frame=best_effort_timestamp_time"}));
  std::string raw = output({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-f", "f32le", "-"});
  // A trailing part of a float is dropped by the division.
  sound.samples.resize(raw.size() / sizeof(float));
  std::memcpy(sound.samples.data(), raw.data(), sound.samples.size() * sizeof(float));
  return sound;
}

double firstPictureTime(const fs::path& file) {
  return firstNumber(
      probe(file, "v:0", {"-read_intervals", "%+#4", "-show_entries", "frame=best_effort_timestamp_time"}));
}

std::vector<double> shownFrameTimes(const fs::path& file) {
  std::vector<double> times;
  for (const auto& line :
       testing_support::linesOf(probe(file, "v:0", {"-show_entries", "frame=best_effort_timestamp_time"}))) {
    if (!line.empty()) times.push_back(firstNumber(line));
  }
  return times;
}

double soundTrackDuration(const fs::path& file) {
  return firstNumber(probe(file, "a:0", {"-show_entries", "stream=duration"}));
}

// "-y" overwrites files left by an earlier incomplete run.
bool ffmpeg(const std::vector<std::string>& arguments) {
  return testing_support::runProgram(Arguments{"ffmpeg", "-y", "-hide_banner"} + arguments).status == 0;
}

const std::optional<Movies>& movies() {
  // A function-local static is made once, on first use, even when threads call this together.
  static const std::optional<Movies> made = make();
  return made;
}

std::vector<uint32_t> referenceFrame(const fs::path& file, int index, int width, int height) {
  std::string raw = output({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file, "-vf",
                            "select=eq(n\\," + std::to_string(index) + ")", "-vframes", "1", "-f", "rawvideo",
                            "-pix_fmt", "bgra", "-"});
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  // Short output, such as an index past the last frame or a smaller picture, gives an empty
  // result; extra bytes are ignored.
  if (raw.size() < pixels.size() * sizeof(uint32_t)) return {};
  std::memcpy(pixels.data(), raw.data(), pixels.size() * sizeof(uint32_t));
  return pixels;
}

// Compares the bytes at shifts 0, 8 and 16 of each pixel, leaving the top byte out, and averages
// over every channel compared. Two one-pixel pictures differing by 6 in one channel give 6 / 3 =
// 2. Unequal or empty inputs give 1e9, far above any real difference.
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
