// Resident memory of the application with a movie open, and what holds it: the process with its
// libraries, the home screen, the editor with the movie open (thumbnails and player), and one
// video decoder on its own (the editor keeps two: the strip's thumbnail generator and the
// player's), measured in a child process so the two figures do not share freed memory. Figures
// from /proc/self/status after each step, at two pixels per point.
//   editor_memory [MOVIE]   (default: the benchmarks' 1280x720 sample, see bench_movie.h)

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app/app_delegate.h"
#include "app/video_controller.h"
#include "bench/bench_movie.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/media/image_generator.h"
#include "platform/ui/headless_screen.h"

namespace {

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string movie = argc > 1 ? argv[1] : benchMovie();
  if (movie.empty()) {
    std::fprintf(stderr, "no movie (the ffmpeg program failed)\n");
    return 1;
  }
  auto root = std::filesystem::temp_directory_path() / "snipreel-bench-sandbox";
  ::setenv("PLATFORM_SANDBOX_ROOT", root.c_str(), 1);
  ::setenv("PLATFORM_VIDEOS_DIR", (root / "Videos").c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ::setenv("PLATFORM_LOG_LEVEL", "warning", 0);
  platform::Bundle::setMainBundlePath(SNIPREEL_BUNDLE_DIR);
  double base = residentMegabytes();

  pid_t child = ::fork();
  if (child == 0) {
    double before = residentMegabytes();  // a child starts without its parent's file pages
    platform::ImageGenerator generator(platform::Asset::assetWithURL(movie));
    generator.maximumSize = {750, 400};
    if (!generator.copyImageAtTime(platform::MediaTime::withSeconds(1, 600))) ::_exit(1);
    std::printf(
        "one video decoder with its frames, one picture and the codec code it pages in: %.1f MB (the editor keeps two "
        "decoders)\n",
        residentMegabytes() - before);
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

  AppDelegate delegate;
  delegate.didFinishLaunchingWithOptions(platform::Value::object());
  platform::HeadlessScreen screen(*delegate.window, 2);
  screen.render();
  double home = residentMegabytes();
  delegate.openURL(movie);
  auto slider = delegate.editor()->slider();
  while (static_cast<int>(slider->bgView()->subviews().size()) < slider->thumbnailCount()) {
    platform::RunLoop::main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  screen.render();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the player's first picture
  platform::RunLoop::main().runUntilIdle();
  double editor = residentMegabytes();

  std::printf(
      "resident memory (MB): process and libraries %.1f | home screen +%.1f | editor with %s open +%.1f |"
      " total %.1f\n",
      base, home - base, movie.c_str(), editor - home, editor);
  return 0;
}
