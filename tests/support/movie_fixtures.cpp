#include "tests/support/movie_fixtures.h"

#include "platform/foundation/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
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
  Movies m{dir / "h264.mp4",  dir / "hevc.mp4",      dir / "vfr.mp4",  dir / "rotated.mp4",
           dir / "audio.m4a", dir / "truncated.mp4", dir / "text.mov", dir / "longer.mp4"};
  if (fs::exists(dir / ".complete2", error)) {
    if (!fs::exists(m.hevc, error)) m.hevc.clear();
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
  std::ofstream(dir / ".complete2") << "1";
  return m;
}

}  // namespace

const std::optional<Movies>& movies() {
  static const std::optional<Movies> made = make();
  return made;
}

std::vector<uint32_t> referenceFrame(const fs::path& file, int index, int width, int height) {
  std::string command = "ffmpeg -hide_banner -loglevel error -i " + file.string() + " -vf 'select=eq(n\\," +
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
