// Remote configuration on the host's side: reading a value from the active configuration held in
// memory (400 entries and 400 defaults, the limit for defaults), on the caller's thread, for a
// plain entry, a key only the defaults hold, and an experiment's entry (whose first read hands
// its exposure to the report queue; the reads within the report interval after it queue
// nothing); and storing a fetched configuration of 400 values (one
// transaction) and loading it into memory. Run with --benchmark_repetitions to get the median
// of the repetitions (the figure quoted for a read).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "analytics/remoteconfig/lk_remote_config.h"
#include "analytics/remoteconfig/lk_remote_config_ab_report.h"
#include "analytics/remoteconfig/lk_remote_config_store.h"

using namespace larkspur;
using platform::Value;

namespace {

constexpr int kEntries = 400;

// A configuration of 400 entries ("key0" ... "key399"), every tenth one an experiment's.
Value document(double ts) {
  Value entries = Value::array();
  for (int i = 0; i < kEntries; ++i) {
    Value entry{{"k", "key" + std::to_string(i)}, {"v", "value of entry " + std::to_string(i)}};
    if (i % 10 == 0) {
      entry["e"] = 100 + i;
      entry["g"] = 1;
    }
    entries.push_back(std::move(entry));
  }
  return Value{{"ts", ts}, {"cc", std::move(entries)}};
}

// The feature switched on in a scratch container, with the configuration active and the
// defaults set; no collection host, so exposure reports fail at once and wait for a minute.
LKRemoteConfig& prepared() {
  static LKRemoteConfig& config = [&]() -> LKRemoteConfig& {
    std::string pattern = (std::filesystem::temp_directory_path() / "remote-config-bench-XXXXXX").string();
    ::setenv("PLATFORM_SANDBOX_ROOT", ::mkdtemp(pattern.data()), 1);
    ::unsetenv("LARKSPUR_COLLECTOR");
    LKRemoteConfig::setupRemoteConfig(true);
    Value defaults = Value::object();
    for (int i = 0; i < kEntries; ++i) defaults["default" + std::to_string(i)] = i;
    LKRemoteConfig::setDefaults(defaults);
    auto& instance = LKRemoteConfig::remoteConfig();
    instance.processRemoteConfigData(document(1700000000), kLKRemoteConfigActive);
    return instance;
  }();
  return config;
}

// Reads the keys `name(i)` of the `i` that `take` accepts, one after another.
template <typename Name, typename Take>
void read(benchmark::State& state, Name name, Take take) {
  prepared();
  std::vector<std::string> keys;
  for (int i = 0; i < kEntries; ++i) {
    if (take(i)) keys.push_back(name(i));
  }
  size_t next = 0;
  for (auto _ : state) {
    Value value = LKRemoteConfig::configValueForKey(keys[next]);
    benchmark::DoNotOptimize(value);
    next = next + 1 == keys.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

std::string entryKey(int i) { return "key" + std::to_string(i); }
std::string defaultKey(int i) { return "default" + std::to_string(i); }

void BM_ReadRemoteValue(benchmark::State& state) {
  read(state, entryKey, [](int i) { return i % 10 != 0; });
}
void BM_ReadDefaultValue(benchmark::State& state) {
  read(state, defaultKey, [](int) { return true; });
}
void BM_ReadExperimentValue(benchmark::State& state) {
  read(state, entryKey, [](int i) { return i % 10 == 0; });
  LKRemoteConfigABReport::waitUntilReported(30);
}
BENCHMARK(BM_ReadRemoteValue)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ReadDefaultValue)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ReadExperimentValue)->Unit(benchmark::kNanosecond);
// Readers on several threads at once share one lock.
BENCHMARK(BM_ReadRemoteValue)->Threads(4)->UseRealTime()->Unit(benchmark::kNanosecond);

void BM_StoreAndLoadAFetchOf400Values(benchmark::State& state) {
  auto& config = prepared();
  Value fetched = document(1800000000);
  for (auto _ : state) config.processRemoteConfigData(fetched, kLKRemoteConfigActive);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_StoreAndLoadAFetchOf400Values)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
