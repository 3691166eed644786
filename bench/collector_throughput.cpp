// The collector's sustained rate: 32 HTTPS clients at once, each on a connection of its own,
// post real envelopes (each its own: ten events, a session with two pages, about 2 KB of JSON,
// compressed) as fast as they are answered. Measured against
//   - a plain HTTPS server of the same HTTP library the tests use, which answers 200 and keeps
//     nothing: the practical limit of TLS and HTTP on this machine;
//   - the collector with its SQLite store (acknowledged means committed, synchronous=FULL);
//   - the collector with its ClickHouse store (a clickhouse-server started here, on free ports).
// The clients run on this machine too, as they share its cores with the server in every run.
//
//   collector_throughput [ENVELOPES_PER_CLIENT [sqlite|clickhouse]]
//                         default 150 per client, both stores
//
// Prints one line per run: "<run> envelopes=<n> seconds=<s> per_second=<rate> p50_ms=<..>
// p99_ms=<..> ratio=<rate / plain rate>".

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_package.h"
#include "platform/net/http_client.h"
#include "tests/support/clickhouse_server.h"
#include "tests/support/collector_process.h"
#include "tests/support/envelope_fixtures.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kClients = 32;

struct Target {
  std::string url;
  std::string caFile;
};

struct RunResult {
  size_t envelopes = 0;
  double seconds = 0;
  double p50 = 0, p99 = 0;
  bool ok = false;
};

// Every client posts its envelopes one after another; the run lasts until the last is answered.
RunResult run(const Target& target, int first, int perClient) {
  std::vector<std::vector<platform::Bytes>> bodies(kClients);
  for (int c = 0; c < kClients; ++c) {
    for (int k = 0; k < perClient; ++k) {
      int n = first + c * perClient + k;
      bodies[c].push_back(testing_support::envelopeBytes(
          testing_support::makeEnvelope(benchPackage(n), n % 2 == 0, testing_support::nthEnvelope(n))));
    }
  }
  std::vector<std::vector<double>> latencies(kClients);
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      platform::HttpClient client;
      ++ready;
      while (!go) std::this_thread::yield();
      for (const auto& body : bodies[c]) {
        platform::HttpRequest request;
        request.method = "POST";
        request.url = target.url + "/unify_logs";
        request.extraCAFile = target.caFile;
        request.headers = {{"Msg-Type", "envelope/json"},
                           {"Content-Type", "ut/a"},
                           {"X-Larkspur-Sdk", "a/7.1.0 1.0/iOS/bench/Desktop/12 0123456789ABCDEF0123456789ABCDEF"},
                           {"X-Larkspur-UTC", "1700000000123"}};
        request.body = body;
        auto start = std::chrono::steady_clock::now();
        auto response = client.send(request);
        latencies[c].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (response.status != 200 && failures++ == 0) {
          std::fprintf(stderr, "answered %lld %s\n", static_cast<long long>(response.status),
                       response.error.value_or("").c_str());
        }
      }
    });
  }
  while (ready < kClients) std::this_thread::yield();
  auto start = std::chrono::steady_clock::now();
  go = true;
  for (auto& client : clients) client.join();
  RunResult result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> all;
  for (const auto& each : latencies) all.insert(all.end(), each.begin(), each.end());
  std::sort(all.begin(), all.end());
  result.envelopes = all.size();
  result.p50 = all[all.size() / 2];
  result.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  result.ok = failures == 0;
  return result;
}

void report(const char* name, const RunResult& result, double plainRate) {
  double rate = static_cast<double>(result.envelopes) / result.seconds;
  std::printf("%-22s envelopes=%zu seconds=%.2f per_second=%.0f p50_ms=%.1f p99_ms=%.1f ratio=%.2f%s\n", name,
              result.envelopes, result.seconds, rate, result.p50, result.p99, plainRate > 0 ? rate / plainRate : 1.0,
              result.ok ? "" : " (some were not answered 200)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int perClient = argc > 1 ? std::atoi(argv[1]) : 150;
  std::string only = argc > 2 ? argv[2] : "";
  if (perClient <= 0 || (only != "" && only != "sqlite" && only != "clickhouse")) {
    std::fprintf(stderr, "usage: collector_throughput [ENVELOPES_PER_CLIENT [sqlite|clickhouse]]\n");
    return 2;
  }
  testing_support::TempDir scratch;

  // The plain server, with a worker for every client so that none waits for a free one.
  auto certificates = testing_support::TestCertificates::make(scratch.path(), "plain");
  httplib::SSLServer plain(certificates.certificate.c_str(), certificates.key.c_str());
  plain.new_task_queue = [] { return new httplib::ThreadPool(2 * kClients); };
  plain.set_tcp_nodelay(true);
  plain.set_keep_alive_max_count(100000);
  plain.Post(".*", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
  int port = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  RunResult plainRun = run({"https://127.0.0.1:" + std::to_string(port), certificates.ca.string()}, 0, perClient);
  plain.stop();
  serving.join();
  double plainRate = static_cast<double>(plainRun.envelopes) / plainRun.seconds;
  report("plain 200 server", plainRun, 0);

  bool ok = plainRun.ok;
  if (only != "clickhouse") {
    testing_support::CollectorProcess collector;
    RunResult sqlite = run({collector.url(), collector.caFile().string()}, 1'000'000, perClient);
    report("collector sqlite", sqlite, plainRate);
    ok = ok && sqlite.ok;
  }
  if (only != "sqlite") try {
      testing_support::ClickHouseServer clickHouse;
      clickHouse.start();
      testing_support::CollectorProcess::Options options;
      options.arguments = {"--store", clickHouse.storeUrl("larkspur_bench")};
      testing_support::CollectorProcess collector(options);
      RunResult stored = run({collector.url(), collector.caFile().string()}, 2'000'000, perClient);
      report("collector clickhouse", stored, plainRate);
      ok = ok && stored.ok;
    } catch (const testing_support::ClickHouseUnavailable& problem) {
      std::printf("collector clickhouse   not measured: %s\n", problem.what());
    }
  return ok ? 0 : 1;
}
