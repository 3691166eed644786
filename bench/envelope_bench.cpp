// Building one envelope from a 2 MB analytics package (JSON text, zlib, AES, the Thrift record,
// the file in the outbox), next to the practical limit measured in the same run: compress2 of the
// same JSON text alone.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_utils.h"
#include "analytics/envelope/lk_envelope_build.h"

using namespace larkspur;
using platform::Value;

namespace {

// An analytics body of realistic events, just under 2 MB of JSON.
const Value& content() {
  static const Value body = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "envelope-bench-XXXXXX").string();
    ::setenv("PLATFORM_SANDBOX_ROOT", ::mkdtemp(pattern.data()), 1);
    Value events = Value::array();
    for (int i = 0; events.dump().size() < 1'950'000; ++i) {
      Value batch = Value::array();
      for (int k = 0; k < 100; ++k, ++i) {
        batch.push_back(Value{{"id", "video_cut"},
                              {"ts", 1'700'000'000'000 + i * 37},
                              {"segments", i % 7},
                              {"source", i % 2 ? "camera" : "album"},
                              {"label", "clip-" + std::to_string(i)},
                              {"pn", "snipreel"},
                              {"ds", 0}});
      }
      events.push_back(Value{{"S" + std::to_string(i / 1000), batch}});
    }
    return Value{{"analytics", Value{{"ekv", events}}}};
  }();
  return body;
}

void BM_EnvelopeFromTwoMegabytePackage(benchmark::State& state) {
  const Value& body = content();
  LKConfigureCache::sharedInstance().setEncryptEnabled(true);
  LKConfigureCache::sharedInstance().setENetStatus(0);  // no upload starts
  auto& builder = LKEnvelopeBuild::sharedInstance();
  for (auto _ : state) {
    // The engine hands its body over by moving it; the copy made for that is not the builder's.
    state.PauseTiming();
    Value handedOver = body;
    state.ResumeTiming();
    Value result = builder.buildEnvelopeWithHeader(Value{{"app_version", "1.0"}}, std::move(handedOver));
    state.PauseTiming();
    if (result.contains("exception")) state.SkipWithError("the envelope was not written");
    for (const auto& file : LKFileUtility::envelopeFiles()) LKFileUtility::removeFile(file);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.dump().size()));
}
BENCHMARK(BM_EnvelopeFromTwoMegabytePackage)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Compress2OfTheSameJson(benchmark::State& state) {
  std::string json = *LKUtils::JSONFragment(Value{{"header", Value::object()}, {"analytics", content()["analytics"]}});
  std::vector<Bytef> out(compressBound(json.size()));
  for (auto _ : state) {
    uLongf length = out.size();
    compress2(out.data(), &length, reinterpret_cast<const Bytef*>(json.data()), json.size(), Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_Compress2OfTheSameJson)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
