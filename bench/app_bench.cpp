// Launch to thumbnails: from the application's launch callback to the editor showing every
// thumbnail of a movie (the home screen built, the movie opened as a file given on the command
// line, the strip filled, one frame drawn). A playback frame of the editor: what the window
// repaints once the player shows the next picture and the tick has moved the handle and the time
// label, next to a full render of the screen. The movie is $SNIPREEL_BENCH_MOVIE, else a
// 1280x720, 12-second H.264 sample made once with the ffmpeg program.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/app_delegate.h"
#include "app/video_controller.h"
#include "bench/bench_movie.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/ui/headless_screen.h"
#include "platform/ui/retained_renderer.h"

namespace fs = std::filesystem;

namespace {

// The movie, with the sandbox and bundle set up; empty (and the benchmark skipped) without one.
std::string prepare(benchmark::State& state) {
  std::string movie = benchMovie();
  if (movie.empty()) {
    state.SkipWithError("no movie (the ffmpeg program failed)");
    return "";
  }
  fs::path root = fs::temp_directory_path() / "snipreel-bench-sandbox";
  ::setenv("PLATFORM_SANDBOX_ROOT", root.c_str(), 1);
  ::setenv("PLATFORM_VIDEOS_DIR", (root / "Videos").c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  platform::Bundle::setMainBundlePath(SNIPREEL_BUNDLE_DIR);
  return movie;
}

void openAndWaitForThumbnails(AppDelegate& delegate, const std::string& movie) {
  delegate.openURL(movie);
  auto slider = delegate.editor()->slider();
  while (static_cast<int>(slider->bgView()->subviews().size()) < slider->thumbnailCount()) {
    platform::RunLoop::main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void LaunchToThumbnails(benchmark::State& state) {
  std::string movie = prepare(state);
  if (movie.empty()) return;
  for (auto _ : state) {
    AppDelegate delegate;
    delegate.didFinishLaunchingWithOptions(platform::Value::object());
    platform::HeadlessScreen screen(*delegate.window, 2);
    openAndWaitForThumbnails(delegate, movie);
    benchmark::DoNotOptimize(screen.render());
  }
}
BENCHMARK(LaunchToThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Moves the paused editor to the next frame as playback would: the player shows the picture of
// `seconds` (waited for) and the tick moves the handle and the time label.
void nextPlaybackFrame(VideoController& editor, double seconds) {
  auto before = editor.player()->currentImage();
  editor.seekVideoToPos(seconds);
  while (editor.player()->currentImage() == before) std::this_thread::sleep_for(std::chrono::microseconds(100));
  platform::RunLoop::main().runUntilIdle();
  editor.timerRun();
}

// The editor at two pixels per point; `full` draws the whole screen each frame.
void playbackFrames(benchmark::State& state, bool full) {
  std::string movie = prepare(state);
  if (movie.empty()) return;
  AppDelegate delegate;
  delegate.didFinishLaunchingWithOptions(platform::Value::object());
  openAndWaitForThumbnails(delegate, movie);
  auto& root = *delegate.window->rootView();
  platform::RetainedRenderer renderer(delegate.window->size(), 2);
  renderer.update(root, platform::Clock::monotonicSeconds());
  auto editor = delegate.editor();
  double seconds = 1;
  long long pixels = 0;
  for (auto _ : state) {
    state.PauseTiming();
    seconds = seconds < 11 ? seconds + 1.0 / 30 : 1;
    nextPlaybackFrame(*editor, seconds);
    state.ResumeTiming();
    if (full) {
      benchmark::DoNotOptimize(platform::Renderer::render(root, delegate.window->size(), 2));
    } else {
      for (const auto& box : renderer.update(root, platform::Clock::monotonicSeconds())) pixels += box.area();
    }
  }
  if (!full) state.counters["pixels/frame"] = static_cast<double>(pixels) / static_cast<double>(state.iterations());
}

void EditorPlaybackFrameRepaintingWhatChanged(benchmark::State& state) { playbackFrames(state, false); }
BENCHMARK(EditorPlaybackFrameRepaintingWhatChanged)->Unit(benchmark::kMicrosecond)->Iterations(200);

void EditorPlaybackFrameRenderedWhole(benchmark::State& state) { playbackFrames(state, true); }
BENCHMARK(EditorPlaybackFrameRenderedWhole)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
