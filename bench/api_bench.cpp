// One recording call on the host's thread: an event with five attributes checked and handed to
// the work queue (no disk, no network), next to the practical limit measured in the same run:
// the same record pushed onto a plain mutex-guarded queue. The same call with the server's event
// lists loaded (a white list of 100 ids, a black list of 100), the list check alone, and the
// crash capture's set-up at start-up (image facts, the prepared crash file and note).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

#include "analytics/api/statly.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/config/lk_com_black_and_white_filter.h"
#include "analytics/config/lk_com_filter_manager.h"
#include "analytics/config/lk_filter_imprint.h"
#include "analytics/engine/larkspur_uncaught_exception_handler.h"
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

// Loads a white list holding "video_cut" and 99 other ids, and a black list of 100 other ids.
void loadEventLists() {
  LKComBlackAndWhiteFilter white("", LKComBlackAndWhiteFilter::kHashedNames);
  LKComBlackAndWhiteFilter black("", LKComBlackAndWhiteFilter::kPlainNames);
  white.addFilterValue("video_cut");
  for (int i = 0; i < 99; ++i) white.addFilterValue("allowed_" + std::to_string(i));
  for (int i = 0; i < 100; ++i) black.addFilterValue("blocked_" + std::to_string(i));
  LKFilterImprint::sharedInstance().processFilterImprintKey("ekv_wl", white.toString().value_or(""));
  LKFilterImprint::sharedInstance().processFilterImprintKey("ekv_bl", black.toString().value_or(""));
}

void BM_StatlyEventWithEventListsLoaded(benchmark::State& state) {
  useScratchSandbox();
  LKComFilterManager::sharedInstance();
  loadEventLists();
  for (auto _ : state) Statly::eventAttributes("video_cut", fiveAttributes());
  LKWorkDispatch::waitUntilIdle();
  LKComFilterManager::sharedInstance().removeFilterListValueWithFilterType(1);
  LKComFilterManager::sharedInstance().removeFilterListValueWithFilterType(2);
}
BENCHMARK(BM_StatlyEventWithEventListsLoaded);

void BM_EventListCheck(benchmark::State& state) {
  useScratchSandbox();
  LKComFilterManager::sharedInstance();
  loadEventLists();
  for (auto _ : state) benchmark::DoNotOptimize(LKComFilterManager::isFiterEventID("video_cut"));
  LKComFilterManager::sharedInstance().removeFilterListValueWithFilterType(1);
  LKComFilterManager::sharedInstance().removeFilterListValueWithFilterType(2);
}
BENCHMARK(BM_EventListCheck);

// What the crash capture does once at start-up, apart from installing the handlers.
void BM_CrashCaptureSetUp(benchmark::State& state) {
  useScratchSandbox();
  for (auto _ : state) {
    auto image = platform::mainExecutableImage();
    Value facts = image ? LarkspurUncaughtExceptionHandler::imageFacts(*image) : Value::object();
    std::string header;
    for (const auto& [key, value] : facts.items()) header += key + " " + value.get<std::string>() + "\n";
    platform::prepareCrashFile(LarkspurUncaughtExceptionHandler::ownCrashFile(), header);
    LarkspurUncaughtExceptionHandler::noteSession("0123456789ABCDEF0123456789ABCDEF", 1.0 + state.iterations());
  }
}
BENCHMARK(BM_CrashCaptureSetUp);

}  // namespace

BENCHMARK_MAIN();
