// Writing event rows, the library's hot path: rows per second through LKUaDB in batches of 10
// (one transaction per batch, values encrypted as stored), next to the physical limit measured
// in the same run: the same stored rows inserted by a bare prepared statement, one transaction
// per batch, same journal mode (WAL) and synchronous setting.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "analytics/api/statly.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/engine/statly_session.h"
#include "analytics/store/lk_ua_db.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"

using namespace larkspur;
using platform::Value;

namespace {

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
    std::filesystem::path made = ::mkdtemp(pattern.data());
    ::setenv("PLATFORM_SANDBOX_ROOT", made.c_str(), 1);
    return made;
  }();
  return dir;
}

const std::string kBody =
    R"({"id":"video_cut","ts":1700000000123,"du":0,"label":"cut","attributes":{"segments":3,"source":"camera"},)"
    R"("ds":0,"pn":"VideoController","__t":2049,"__i":"1700000000000-3f2a"})";

constexpr int kBatch = 10;

void BM_StoreInsertEventBatches(benchmark::State& state) {
  std::filesystem::remove(scratch() / "ua.db");
  LKUaDB db(scratch() / "ua.db");
  db.dbhandle();
  for (auto _ : state) {
    db.file().inTransaction([&] {
      for (int i = 0; i < kBatch; ++i) db.insertEventToErTable("1700000000000-3f2a", "video_cut", kBody, "2");
    });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StoreInsertEventBatches)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BarePreparedInsertBatches(benchmark::State& state) {
  auto path = scratch() / "bare.db";
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE __et (id INTEGER, __i TEXT, __e TEXT, __s TEXT, __t TEXT, __ve TEXT, __sve TEXT, "
               "PRIMARY KEY (id))",
               nullptr, nullptr, nullptr);
  // The same stored contents: the encrypted forms are made once, outside the timing.
  std::string eventId = *LKStoreFile::AESEncryptData("video_cut");
  std::string body = *LKStoreFile::AESEncryptData(kBody);
  std::string type = *LKStoreFile::AESEncryptData("2");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO __et (__i, __e, __s, __t,__ve,__sve) VALUES (?, ?, ?, ?,?,?)", -1, &insert,
                     nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    for (int i = 0; i < kBatch; ++i) {
      sqlite3_bind_text(insert, 1, "1700000000000-3f2a", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, eventId.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, body.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, type.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, "1.0", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 6, "7.1.0", -1, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BarePreparedInsertBatches)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The whole road of an event on a device whose network is away: the public call, the checks, the
// work queue, the engine's batches of ten into "ua.db" (encrypted values, one transaction each).
// The counting period is moved on now and then, so the eight-hour limit never refuses.
void startEngineOnce() {
  static const bool started = [] {
    scratch();
    platform::ManualClock::install(1'800'000'000);
    LKConfigureCache::sharedInstance().setAppkey("bench-key");
    LKConfigureCache::sharedInstance().setENetStatus(0);
    StatlySession::startWithAppkey("bench-key");
    platform::RunLoop::main().runUntilIdle();
    LKWorkDispatch::waitUntilIdle();
    return true;
  }();
  (void)started;
}

constexpr int kEventsPerRound = 100;

void recordRound(int64_t& recorded) {
  if (recorded % 4000 == 0) platform::ManualClock::advance(28801);
  for (int i = 0; i < kEventsPerRound; ++i) {
    Statly::eventAttributes("video_cut", Value{{"segments", 3}, {"source", "camera"}});
  }
  recorded += kEventsPerRound;
  LKWorkDispatch::waitUntilIdle();
}

void BM_EngineEventsIntoTheStore(benchmark::State& state) {
  startEngineOnce();
  int64_t recorded = 0;
  for (auto _ : state) recordRound(recorded);
  state.SetItemsProcessed(state.iterations() * kEventsPerRound);
}
BENCHMARK(BM_EngineEventsIntoTheStore)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 100,000 events recorded while the network is away: what the process holds at its peak.
void BM_HundredThousandEventsOffline(benchmark::State& state) {
  startEngineOnce();
  int64_t recorded = 0;
  for (auto _ : state) {
    while (recorded < 100000) recordRound(recorded);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["rows"] = static_cast<double>(LKUaDB::sharedInstance().rowCountInTable("__et"));
}
BENCHMARK(BM_HundredThousandEventsOffline)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
