// Platform core costs: how long a write-through of one defaults key takes (serialise, write a
// temporary file, fsync, rename), and how long a block posted to the main queue from another
// thread waits before it runs on the main run loop.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/user_defaults.h"

namespace {

std::filesystem::path scratchFile() {
  static const auto dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "defaults-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return dir / "bench.plist";
}

// Writes one key into defaults that already hold `state.range(0)` other keys.
void BM_DefaultsWriteThrough(benchmark::State& state) {
  std::filesystem::remove(scratchFile());
  platform::UserDefaults defaults(scratchFile());
  for (int64_t i = 0; i < state.range(0); ++i)
    defaults.setObject("value " + std::to_string(i), "key" + std::to_string(i));
  int64_t n = 0;
  for (auto _ : state) defaults.setInteger(++n, "counter");
  state.SetLabel(std::to_string(state.range(0)) + " other keys");
}
BENCHMARK(BM_DefaultsWriteThrough)->Arg(10)->Arg(200)->Unit(benchmark::kMicrosecond);

// From async() on a background thread to the block starting on the main thread.
void BM_MainQueueDispatchLatency(benchmark::State& state) {
  for (auto _ : state) {
    double latency = 0;
    platform::DispatchQueue::global()->async([&latency] {
      double posted = platform::Clock::monotonicSeconds();
      platform::DispatchQueue::main()->async([&latency, posted] {
        latency = platform::Clock::monotonicSeconds() - posted;
        platform::RunLoop::main().stop();
      });
    });
    platform::RunLoop::main().run();
    state.SetIterationTime(latency);
  }
}
BENCHMARK(BM_MainQueueDispatchLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Blocks already queued on the main queue, run by one pass of the loop (cost per block).
void BM_MainQueueDrain(benchmark::State& state) {
  int counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) platform::DispatchQueue::main()->async([&counter] { ++counter; });
    platform::RunLoop::main().runUntilIdle();
  }
  state.SetItemsProcessed(state.iterations() * 100);
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_MainQueueDrain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
