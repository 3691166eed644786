// One recording call on the host's thread: an event with five attributes checked and handed to
// the work queue (no disk, no network), next to the practical limit measured in the same run:
// the same record pushed onto a plain mutex-guarded queue.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

#include "analytics/api/statly.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/engine/lk_com_event.h"
#include "analytics/transport/lk_work_dispatch.h"

using namespace larkspur;

namespace {

void useScratchSandbox() {
  static const bool ready = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "api-bench-XXXXXX").string();
    ::setenv("PLATFORM_SANDBOX_ROOT", ::mkdtemp(pattern.data()), 1);
    LKConfigureCache::sharedInstance().setAppkey("bench-key");
    return true;
  }();
  (void)ready;
}

const Value& fiveAttributes() {
  static const Value attributes{
      {"screen", "editor"}, {"clips", 3}, {"source", "camera"}, {"length", 12.5}, {"tags", Value::array({"a", "b"})}};
  return attributes;
}

void BM_StatlyEventWithFiveAttributes(benchmark::State& state) {
  useScratchSandbox();
  for (auto _ : state) Statly::eventAttributes("video_cut", fiveAttributes());
  LKWorkDispatch::waitUntilIdle();  // after the timing: the queue is emptied before the next run
}
BENCHMARK(BM_StatlyEventWithFiveAttributes);

void BM_RecordOntoAMutexGuardedQueue(benchmark::State& state) {
  useScratchSandbox();
  std::mutex mutex;
  std::deque<std::shared_ptr<LKComEvent>> queue;
  for (auto _ : state) {
    auto record = std::make_shared<LKComCountEvent>();
    record->event_id = "video_cut";
    record->values = fiveAttributes();
    std::lock_guard lock(mutex);
    queue.push_back(std::move(record));
    if (queue.size() > 4096) queue.clear();
  }
}
BENCHMARK(BM_RecordOntoAMutexGuardedQueue);

}  // namespace

BENCHMARK_MAIN();
