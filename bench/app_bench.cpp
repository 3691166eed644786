// Launch to thumbnails: from the application's launch callback to the editor showing every
// thumbnail of a movie (the home screen built, the movie opened as a file given on the command
// line, the strip filled, one frame drawn). The movie is $SNIPREEL_BENCH_MOVIE, else a 1280x720,
// 12-second H.264 sample made once with the ffmpeg program.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app_delegate.h"
#include "app/video_controller.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/ui/headless_screen.h"

namespace fs = std::filesystem;

namespace {

std::string benchMovie() {
  if (const char* movie = std::getenv("SNIPREEL_BENCH_MOVIE")) return movie;
  fs::path sample = fs::temp_directory_path() / "snipreel-bench-sample.mp4";
  if (!fs::exists(sample)) {
    std::string command =
        "ffmpeg -y -hide_banner -loglevel error -f lavfi -i 'testsrc2=size=1280x720:rate=30' "
        "-f lavfi -i 'sine=frequency=440' -t 12 -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p "
        "-c:a aac '" +
        sample.string() + "'";
    if (std::system(command.c_str()) != 0) return "";
  }
  return sample.string();
}

void LaunchToThumbnails(benchmark::State& state) {
  std::string movie = benchMovie();
  if (movie.empty()) {
    state.SkipWithError("no movie (the ffmpeg program failed)");
    return;
  }
  fs::path root = fs::temp_directory_path() / "snipreel-bench-sandbox";
  ::setenv("PLATFORM_SANDBOX_ROOT", root.c_str(), 1);
  ::setenv("PLATFORM_VIDEOS_DIR", (root / "Videos").c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  platform::Bundle::setMainBundlePath(SNIPREEL_BUNDLE_DIR);
  for (auto _ : state) {
    AppDelegate delegate;
    delegate.didFinishLaunchingWithOptions(platform::Value::object());
    platform::HeadlessScreen screen(*delegate.window, 2);
    delegate.openURL(movie);
    auto slider = delegate.editor()->slider();
    while (static_cast<int>(slider->bgView()->subviews().size()) < slider->thumbnailCount()) {
      platform::RunLoop::main().runUntilIdle();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    benchmark::DoNotOptimize(screen.render());
  }
}
BENCHMARK(LaunchToThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
