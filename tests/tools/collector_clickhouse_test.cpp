// The collector with its ClickHouse store, against a clickhouse-server started for the test:
// the page's interface answers what it answers with SQLite for the same envelopes, and a
// ClickHouse that goes away during inserts costs 503s but no envelope, none stored twice.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/json.h"
#include "tests/support/clickhouse_server.h"
#include "tests/support/envelope_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/tools/collector_fixture.h"
#include "tests/tools/page_data.h"

using namespace collector_test;
using platform::Value;
using testing_support::ClickHouseServer;
using testing_support::CollectorProcess;

namespace {

// Each test gets its own clickhouse-server, started in SetUp. When it throws
// ClickHouseUnavailable, the test is skipped rather than failed, so machines without the server do
// not report a failure.
class ClickHouseStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      clickHouse_.start();
    } catch (const testing_support::ClickHouseUnavailable& problem) {
      GTEST_SKIP() << "clickhouse-server cannot start on this machine, so the ClickHouse store is not tried: "
                   << problem.what();
    }
  }

  // A collector that stores in the named database of this test's server; the unique_ptr lets a
  // test hold it next to a default SQLite CollectorProcess.
  std::unique_ptr<CollectorProcess> collectorOn(const std::string& database) {
    CollectorProcess::Options options;
    options.arguments = {"--store", clickHouse_.storeUrl(database)};
    return std::make_unique<CollectorProcess>(options);
  }

  // Static, and taking the client and the collector as arguments, so one helper serves two
  // collectors in one test and several threads that each have their own client.
  static platform::HttpResponse upload(platform::HttpClient& client, const CollectorProcess& collector,
                                       const larkspur::LKEnvelope& envelope, const std::string& codes = "a") {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = collector.url() + "/unify_logs";
    request.extraCAFile = collector.caFile().string();
    request.headers = libraryHeaders(codes);
    request.body = testing_support::envelopeBytes(envelope);
    return client.send(request);
  }

  static platform::HttpResponse get(platform::HttpClient& client, const CollectorProcess& collector,
                                    const std::string& path) {
    platform::HttpRequest request;
    request.url = collector.url() + path;
    request.extraCAFile = collector.caFile().string();
    return client.send(request);
  }

  ClickHouseServer clickHouse_;
};

// An answer of the interface without the times of arrival, which differ between two collectors.
Value withoutArrival(Value value) {
  // Recurses through objects and arrays, dropping received_ms and last_received_ms at every depth,
  // so only stored content is compared.
  if (value.is_object()) {
    value.erase("received_ms");
    value.erase("last_received_ms");
    for (auto& [key, member] : value.items()) member = withoutArrival(member);
  } else if (value.is_array()) {
    for (auto& item : value) item = withoutArrival(item);
  }
  return value;
}

}  // namespace

// The same page data goes to a SQLite collector and a ClickHouse one, and every interface path
// must then answer the same once arrival times are removed.
TEST_F(ClickHouseStoreTest, StoresWhatSqliteStoresAndAnswersThePageTheSame) {
  CollectorProcess sqlite;
  auto clickHouse = collectorOn("larkspur_same");
  platform::HttpClient client;
  for (const auto& item : pageData(kPageDataAnchor)) {
    for (const CollectorProcess* collector : {&sqlite, clickHouse.get()}) {
      auto answer = upload(client, *collector, item.envelope, item.codes);
      ASSERT_EQ(answer.status, 200) << bodyText(answer) << collector->log();
    }
  }
  // Each windowed query ends at kPageDataAnchor, so both collectors measure the same window
  // whatever the current time.
  const std::string end = "end=" + std::to_string(kPageDataAnchor);
  for (const std::string& path : std::vector<std::string>{
           "summary", "events-per-hour?hours=30&" + end, "top-events?days=7&" + end, "sessions?days=3&" + end,
           "pages?days=7&" + end, "devices?days=3&" + end, "errors", "envelopes"}) {
    auto expected = get(client, sqlite, "/api/" + path);
    auto answer = get(client, *clickHouse, "/api/" + path);
    ASSERT_EQ(expected.status, 200) << path;
    ASSERT_EQ(answer.status, 200) << path << ": " << bodyText(answer) << clickHouse->log();
    EXPECT_EQ(withoutArrival(*platform::parseJson(bodyText(answer))),
              withoutArrival(*platform::parseJson(bodyText(expected))))
        << path;
  }
  auto store = platform::parseJson(bodyText(get(client, *clickHouse, "/api/store")));
  EXPECT_EQ((*store)["kind"], "clickhouse");
  // The user and password never show.
  EXPECT_EQ((*store)["location"], "http://127.0.0.1:" + std::to_string(clickHouse_.httpPort()) + "/larkspur_same");
  // The envelope sent twice is one envelope.
  EXPECT_EQ((*platform::parseJson(bodyText(get(client, *clickHouse, "/api/summary"))))["envelopes"], 4);
}

// Four clients send six distinct envelopes each, retrying every 100 ms until each is acknowledged
// or a shared 60-second deadline passes. The server is killed after six acknowledgements and
// started again once a 503 has been seen, so some uploads must span the outage.
TEST_F(ClickHouseStoreTest, AClickHouseThatGoesAwayDuringInsertsCosts503sButNoEnvelope) {
  auto collector = collectorOn("larkspur_restart");
  // 4 × 6 = 24 envelopes, the totals checked at the end.
  constexpr int kClients = 4, kEach = 6;
  std::atomic<int> acknowledged{0}, refused{0};
  std::atomic<bool> outageSeen{false};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      platform::HttpClient client;
      for (int n = 0; n < kEach; ++n) {
        // c * kEach + n gives each envelope its own index from 0 to 23, so no two clients send the
        // same one, and a stored count of 24 rules out both loss and duplicates.
        auto envelope =
            testing_support::makeEnvelope(samplePackage(), false, testing_support::nthEnvelope(c * kEach + n));
        // As the library does: an envelope not acknowledged is sent again later.
        while (std::chrono::steady_clock::now() < deadline) {
          auto answer = upload(client, *collector, envelope);
          if (answer.status == 200) {
            ++acknowledged;
            break;
          }
          // Other failures, such as a refused connection, are retried without being counted as
          // refusals.
          if (answer.status == 503) ++refused;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
    });
  }
  // Waiting for six acknowledgements makes the kill land while inserts are already flowing and
  // most envelopes are still to be sent.
  while (acknowledged < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  clickHouse_.kill();
  // While it is away the page says why it has nothing to show.
  platform::HttpClient reader;
  auto page = get(reader, *collector, "/api/summary");
  EXPECT_EQ(page.status, 503);
  EXPECT_NE(bodyText(page).find("the store cannot be read: ClickHouse"), std::string::npos) << bodyText(page);
  // Restarting only after a 503 has been counted means the uploaders saw the outage (unless the
  // deadline passes first); EXPECT_GT below checks this.
  while (refused == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  clickHouse_.start();
  for (auto& client : clients) client.join();

  EXPECT_EQ(acknowledged, kClients * kEach) << collector->log();
  EXPECT_GT(refused, 0);
  auto summary = platform::parseJson(bodyText(get(reader, *collector, "/api/summary")));
  ASSERT_TRUE(summary) << collector->log();
  EXPECT_EQ((*summary)["envelopes"], kClients * kEach);
  // The sample package holds four events (three ekv, one gkv) and two pages, so 24 envelopes give
  // 96 events and 48 pages.
  EXPECT_EQ((*summary)["events"], 4 * kClients * kEach);
  EXPECT_EQ((*summary)["pages"], 2 * kClients * kEach);
  // A stop status of 0 shows the collector itself survived the outage and exited normally.
  EXPECT_EQ(collector->stop(), 0);
}

// No server is started: each bad store URL must make the collector exit with status 2 and name its
// reason on standard error.
TEST(ClickHouseStoreUrl, IsCheckedBeforeTheCollectorStarts) {
  struct Case {
    const char* url;
    const char* reason;
  };
  for (const auto& bad : std::vector<Case>{{"clickhouse://127.0.0.1:8123", "names no database"},
                                           {"clickhouse://127.0.0.1:8123/db;DROP", "not letters, digits and _"},
                                           {"clickhouse://127.0.0.1:99999/db", "not 1 to 65535"},
                                           {"clickhouse://:8123/db", "names no host"},
                                           {"mysql://127.0.0.1/db", "does not begin with clickhouse://"}}) {
    auto run = testing_support::runProgram({COLLECTOR_PROGRAM, "--store", bad.url});
    EXPECT_EQ(run.status, 2) << bad.url;
    EXPECT_NE(run.err.find(bad.reason), std::string::npos) << bad.url << ": " << run.err;
  }
}
