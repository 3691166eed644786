// Upload throughput: envelopes per second delivered from one outbox to a real larkspur-collector
// over HTTPS by the library's upload run (one connection, reused), next to the same requests sent
// one after another by the bare HTTP client to the collector (after a warm-up run, the two take
// turns, twice), and to a plain HTTPS server that answers 200 and stores nothing (the transport's
// limit on this machine).
//
//   upload_bench [ENVELOPES]     default 300; each run sends envelopes the collector has not seen
//
// Prints one line per run: "<run> envelopes=<n> seconds=<s> per_second=<rate>".

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analytics/common/lk_file_utility.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/transport/lk_network_work.h"
#include "bench/bench_package.h"
#include "platform/net/http_client.h"
#include "tests/support/collector_process.h"
#include "tests/support/envelope_fixtures.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_dir.h"

using platform::Value;

namespace {

// The outbox name of an analytics envelope, as the builder gives it.
constexpr const char* kNamePrefix = "a==7.1.0&&1.0";

std::vector<platform::Bytes> envelopes(int first, int count) {
  std::vector<platform::Bytes> all;
  for (int n = first; n < first + count; ++n) {
    all.push_back(testing_support::envelopeBytes(
        testing_support::makeEnvelope(benchPackage(n), false, testing_support::nthEnvelope(n))));
  }
  return all;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* run, size_t count, double seconds) {
  std::printf("%-28s envelopes=%zu seconds=%.3f per_second=%.0f\n", run, count, seconds,
              static_cast<double>(count) / seconds);
  std::fflush(stdout);
}

// The bare client: the bodies posted one after another on one reused connection.
bool postAll(const std::string& url, const std::string& caFile, const std::vector<platform::Bytes>& bodies,
             const char* run) {
  platform::HttpClient client;
  auto start = std::chrono::steady_clock::now();
  for (const auto& body : bodies) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url + "/unify_logs";
    request.extraCAFile = caFile;
    request.headers = {{"Msg-Type", "envelope/json"},
                       {"Content-Type", "ut/a"},
                       {"X-Larkspur-Sdk", "a/7.1.0 1.0/iOS/bench/Desktop/12 0123456789ABCDEF0123456789ABCDEF"},
                       {"X-Larkspur-UTC", "1700000000123"}};
    request.body = body;
    auto response = client.send(request);
    if (response.status != 200) {
      std::fprintf(stderr, "%s: answered %lld %s\n", run, static_cast<long long>(response.status),
                   response.error.value_or("").c_str());
      return false;
    }
  }
  report(run, bodies.size(), secondsSince(start));
  return true;
}

// The library's own upload run over a filled outbox, on this thread.
bool libraryRun(const std::vector<platform::Bytes>& bodies) {
  using namespace larkspur;
  for (size_t n = 0; n < bodies.size(); ++n) {
    auto path = LKFileUtility::generateEnvelopeNamePrefix(kNamePrefix, 1000 + static_cast<int64_t>(n));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bodies[n].data()), static_cast<std::streamsize>(bodies[n].size()));
  }
  auto files = LKFileUtility::envelopeFiles();
  LKFileUtility::sortFileWithCreatedTime(files);
  auto start = std::chrono::steady_clock::now();
  LKNetworkWork work;
  work.setEnvelopeFilePaths(files);
  LKEnvelopeBuild::sharedInstance().setJobRunning(true);
  work.main();
  double seconds = secondsSince(start);
  if (!LKFileUtility::envelopeFiles().empty()) {
    std::fprintf(stderr, "library: %zu envelopes were not delivered\n", LKFileUtility::envelopeFiles().size());
    return false;
  }
  report("library -> collector", bodies.size(), seconds);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 300;
  if (count <= 0) {
    std::fprintf(stderr, "usage: upload_bench [ENVELOPES]\n");
    return 2;
  }
  testing_support::TempDir scratch;
  ::setenv("PLATFORM_SANDBOX_ROOT", (scratch.path() / "sandbox").c_str(), 1);
  testing_support::CollectorProcess collector;
  ::setenv("LARKSPUR_COLLECTOR", collector.url().c_str(), 1);
  ::setenv("LARKSPUR_CA_FILE", collector.caFile().c_str(), 1);

  // The plain server: the same TLS, an answer of 200, nothing read or kept.
  auto certificates = testing_support::TestCertificates::make(scratch.path(), "plain");
  httplib::SSLServer plain(certificates.certificate.c_str(), certificates.key.c_str());
  plain.set_tcp_nodelay(true);  // as the collector
  plain.Post(".*", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
  int port = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Each run sends envelopes of its own, so the collector stores every one of them. The client
  // and the library take turns, twice, so that neither always meets the fuller store.
  bool ok = postAll("https://127.0.0.1:" + std::to_string(port), certificates.ca.string(), envelopes(0, count),
                    "client -> plain 200 server");
  // The collector's first writes to a fresh store are cheaper than all later ones: a warm-up run
  // takes them, so that they favour no side.
  ok = ok && postAll(collector.url(), collector.caFile().string(), envelopes(count, count), "warm-up -> collector");
  for (int turn = 0; ok && turn < 2; ++turn) {
    int first = (2 + 2 * turn) * count;
    ok = postAll(collector.url(), collector.caFile().string(), envelopes(first, count), "client -> collector") &&
         libraryRun(envelopes(first + count, count));
  }
  plain.stop();
  serving.join();
  return ok ? 0 : 1;
}
