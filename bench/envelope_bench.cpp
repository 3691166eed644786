// Building one envelope from a 2 MB analytics package (JSON text, zlib, AES, the Thrift record,
// the file in the outbox), next to the practical limit measured in the same run: compress2 of the
// same JSON text alone. Then the engine's whole report path: 10,000 stored events turned into
// envelope files (rows loaded, bodies fitted to their budget, envelopes written, rows removed),
// as the dispatcher drives it.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/engine/lk_com_event.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/store/lk_ua_db.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/foundation/bundle.h"

using namespace larkspur;
using platform::Value;

namespace {

// An analytics body of realistic events, just under 2 MB of JSON.
const Value& content() {
  static const Value body = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "envelope-bench-XXXXXX").string();
    std::filesystem::path sandbox = ::mkdtemp(pattern.data());
    ::setenv("PLATFORM_SANDBOX_ROOT", sandbox.c_str(), 1);
    // An application with a version: stored rows belong to it.
    std::filesystem::create_directories(sandbox / "bundle");
    std::ofstream(sandbox / "bundle" / "Info.json")
        << R"({"identifier":"org.example.bench","shortVersion":"1.0","buildVersion":"7","name":"bench"})";
    platform::Bundle::setMainBundlePath(sandbox / "bundle");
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

// Ten sessions of 1,000 events each, with attributes, as the engine stores them: about 3.5 MB of
// JSON, more than one body holds.
void storeTenThousandEvents() {
  auto& store = LKUaDB::sharedInstance();
  store.file().transaction([] {
    for (int i = 0; i < 10'000; ++i) {
      Value event{{"id", "video_cut"},
                  {"video_cut", "clip-" + std::to_string(i)},
                  {"screen", i % 3 ? "editor" : "home"},
                  {"clips", i % 7},
                  {"source", i % 2 ? "camera" : "album"},
                  {"length", 12.5 + i % 11},
                  {"note", "segment " + std::to_string(i % 97) + " of /movies/holiday-" + std::to_string(i % 13) +
                               ".mov, cut at " + std::to_string(i * 7 % 6000) + " ms on the editor's strip"},
                  {"device", "phone-" + std::to_string(i % 5)},
                  {"ts", 1'700'000'000'000 + i * 37},
                  {"pn", "snipreel"},
                  {"ds", 0}};
      LKComEvent::insertTable("session-" + std::to_string(i / 1000), "video_cut", *LKUtils::JSONFragment(event), "ekv");
    }
    return true;
  });
}

void BM_EnvelopeFilesFromTenThousandStoredEvents(benchmark::State& state) {
  content();  // the scratch sandbox
  LKConfigureCache::sharedInstance().setAppkey("bench-key");
  LKConfigureCache::sharedInstance().setEncryptEnabled(true);
  LKConfigureCache::sharedInstance().setENetStatus(0);
  markZeroStateEnded();
  auto& engine = StatlyInternal::sharedInstance();
  auto& builder = LKEnvelopeBuild::sharedInstance();
  size_t files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& file : LKFileUtility::envelopeFiles()) LKFileUtility::removeFile(file);
    storeTenThousandEvents();
    state.ResumeTiming();
    LKWorkDispatch::getWorkQueue()->sync([&] {
      // As the engine does it: a body within the budget, its envelope, then its rows removed.
      for (int round = 0; round < 500 && LKComEvent::rowCountInTable() > 0; ++round) {
        auto report = engine.ForceBuildReportData();
        if (!report || !report->contains("content")) break;
        Value result = builder.buildEnvelopeWithExtHeader((*report)["header"], std::move((*report)["content"]));
        engine.removeCacheData(result);
      }
    });
    state.PauseTiming();
    files = LKFileUtility::envelopeFiles().size();
    if (LKComEvent::rowCountInTable() != 0) {
      state.SkipWithError("stored events were left behind");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["envelopes"] = static_cast<double>(files);
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_EnvelopeFilesFromTenThousandStoredEvents)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
