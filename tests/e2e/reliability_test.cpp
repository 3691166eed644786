// The library under faults, tried as a host and an operator would: larkspur-demo killed with
// SIGKILL at random moments, the collector killed during uploads, a long run of server faults and
// a disk that fills. After each, a clean run delivers the rest and the collector's database must
// hold every event the host recorded, each once. Each test prints its figures.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "platform/foundation/json.h"
#include "platform/net/http_client.h"
#include "tests/e2e/faulty_line.h"
#include "tests/support/collector_process.h"
#include "tests/support/database_rows.h"
#include "tests/support/https_test_server.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

using testing_support::CollectorProcess;
using testing_support::queryDatabase;
using testing_support::runProgram;
using testing_support::StartedProgram;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Records reach the host's store at most this long after their call returned (the engine's
// memory bound); only they are owed to the collector after a SIGKILL.
constexpr double kMemoryBoundSeconds = 1.0;

int64_t wallMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::map<std::string, std::string> hostEnvironment(const fs::path& sandbox, const std::string& collector,
                                                   const fs::path& caFile) {
  return {{"PLATFORM_SANDBOX_ROOT", sandbox.string()},
          {"LARKSPUR_COLLECTOR", collector},
          {"LARKSPUR_CA_FILE", caFile.string()}};
}

// Event ids and the time their record call handed them over, from the demo's --print-work lines.
std::map<std::string, int64_t> recordedEvents(const std::string& output) {
  std::map<std::string, int64_t> recorded;
  for (const auto& line : testing_support::linesOf(output)) {
    auto work = platform::parseJson(line);
    if (!work || !work->contains("record")) continue;
    const auto& record = (*work)["record"];
    if (record.contains("id") && record.contains("ts")) {
      recorded[record["id"].get<std::string>()] = record["ts"].get<int64_t>();
    }
  }
  return recorded;
}

// How often the collector stored each event.
std::map<std::string, int64_t> storedEvents(const CollectorProcess& collector) {
  std::map<std::string, int64_t> stored;
  for (const auto& row : queryDatabase(collector.databaseFile(), "SELECT event_id, COUNT(*) FROM events GROUP BY 1")) {
    stored[row[0]] = std::stoll(row[1]);
  }
  return stored;
}

int64_t duplicates(const std::map<std::string, int64_t>& stored) {
  int64_t extra = 0;
  for (const auto& [id, count] : stored) extra += count > 1 ? count - 1 : 0;
  return extra;
}

size_t outboxFiles(const fs::path& sandbox) {
  size_t files = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(sandbox, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.size() > 13 && name.ends_with("_envelope.log") && it->path().parent_path().filename() == ".larkspur") {
      ++files;
    }
  }
  return files;
}

// The last launch: start and send everything left.
void deliverTheRest(const fs::path& sandbox, const CollectorProcess& collector) {
  auto run = runProgram({DEMO_PROGRAM}, hostEnvironment(sandbox, collector.url(), collector.caFile()),
                        "start reliability-key faults\nsend 60\n");
  ASSERT_EQ(run.status, 0) << run.err;
}

}  // namespace

// Many runs, each killed at a moment drawn from a fixed seed: while recording, while the batch
// goes to the store, while envelopes are built and while they are uploaded. Every event recorded
// longer than the memory bound before its kill arrives exactly once; younger ones may be lost,
// but none arrives twice.
TEST(Reliability, AHostKilledAtRandomMomentsLosesNothingOlderThanTheBoundAndSendsNothingTwice) {
  CollectorProcess collector;
  testing_support::TempDir sandbox;
  auto environment = hostEnvironment(sandbox.path(), collector.url(), collector.caFile());
  constexpr int kRuns = 16;
  std::map<std::string, int64_t> owed, young;
  for (int run = 0; run < kRuns; ++run) {
    std::mt19937 random(static_cast<unsigned>(run) + 1);
    std::string script = "start reliability-key faults\nactivate\n";
    for (int i = 0; i < 80; ++i) {
      script += "event k" + std::to_string(run) + "e" + std::to_string(i) + "\nwait 0.02\n";
      if (i % 16 == 15) {
        const char* moments[] = {"send 5\n", "resign\nactivate\n", "wait 0.3\n"};
        script += moments[random() % 3];
      }
    }
    auto delay = std::chrono::milliseconds(200 + random() % 3300);
    StartedProgram host({DEMO_PROGRAM, "--print-work"}, environment, script);
    ASSERT_GT(host.pid(), 0);
    std::this_thread::sleep_for(delay);
    ::kill(host.pid(), SIGKILL);
    int64_t killedAt = wallMilliseconds();
    auto ended = host.finish();
    for (const auto& [id, at] : recordedEvents(ended.out)) {
      (killedAt - at > kMemoryBoundSeconds * 1000 ? owed : young)[id] = killedAt - at;
    }
  }
  deliverTheRest(sandbox.path(), collector);

  auto stored = storedEvents(collector);
  int64_t lost = 0, youngLost = 0;
  for (const auto& [id, age] : owed) {
    if (!stored.count(id)) {
      ++lost;
      ADD_FAILURE() << id << " was recorded " << age << " ms before its kill and never arrived";
    }
  }
  for (const auto& [id, age] : young) youngLost += stored.count(id) ? 0 : 1;
  EXPECT_EQ(duplicates(stored), 0);
  std::cout << "kill -9 runs: " << kRuns << ", events older than the bound: " << owed.size() << " (lost " << lost
            << "), younger: " << young.size() << " (lost " << youngLost << "), duplicates: " << duplicates(stored)
            << "\n";
}

// The collector killed with SIGKILL again and again while a host uploads, each time started again
// on the same port and data folder: nothing it acknowledged is missing, nothing is stored twice.
TEST(Reliability, ACollectorKilledDuringUploadsLosesNothingItAcknowledged) {
  testing_support::TempDir data, sandbox;
  CollectorProcess::Options options{
      data.path(), std::nullopt, {"--port", std::to_string(testing_support::unusedPort())}};
  auto collector = std::make_unique<CollectorProcess>(options);
  options.arguments = {"--port", std::to_string(collector->port())};
  std::string url = collector->url();
  fs::path caFile = sandbox.path() / "collector-ca.pem";
  fs::copy_file(collector->caFile(), caFile);

  std::string script = "start reliability-key faults\nactivate\n";
  constexpr int kEvents = 600;
  for (int i = 0; i < kEvents; ++i) {
    script += "event c" + std::to_string(i) + "\n";
    if (i % 20 == 19) script += "resign\nactivate\nwait 0.1\n";
  }
  script += "terminate\n";
  StartedProgram host({DEMO_PROGRAM}, hostEnvironment(sandbox.path(), url, caFile), script);
  std::mt19937 random(7);
  int kills = 0, status = 0;
  while (kills < 12 && ::waitpid(host.pid(), &status, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 400));
    ::kill(collector->pid(), SIGKILL);
    collector->stop();
    collector = std::make_unique<CollectorProcess>(options);
    ++kills;
  }
  host.finish();
  deliverTheRest(sandbox.path(), *collector);

  auto stored = storedEvents(*collector);
  int64_t missing = 0;
  for (int i = 0; i < kEvents; ++i) missing += stored.count("c" + std::to_string(i)) ? 0 : 1;
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(duplicates(stored), 0);
  std::cout << "collector kills: " << kills << ", events: " << kEvents << ", missing: " << missing
            << ", duplicates: " << duplicates(stored) << "\n";
}

// A long run of server faults over 10,000 events from two hosts: connections reset, answers that stall, 500s,
// proxy pages, and envelopes the collector stored whose answer came back wrong (so the host sends
// them again and the collector must know them). While the faults last the host keeps its outbox
// within its cap and does not hammer the server; once the line heals everything arrives once.
TEST(Reliability, ALongRunOfServerFaultsDeliversEverythingOnceWhenTheServerHeals) {
  using reliability_testing::LineStep;
  CollectorProcess collector;
  testing_support::TempDir scratch;
  auto certificates = testing_support::TestCertificates::make(scratch.path(), "faults");
  // One answer in three is the collector's own, with its content type lost on the way back.
  std::atomic<int> answered{0};
  std::string collectorURL = collector.url(), collectorCA = collector.caFile().string();
  testing_support::HttpsTestServer faulty(certificates, [&](const testing_support::ReceivedRequest& request) {
    int kind = answered++ % 3;
    if (kind == 0) return testing_support::CannedAnswer{500, "text/plain", "internal error"};
    if (kind == 1) return testing_support::CannedAnswer{200, "text/html", "<html>down for maintenance</html>"};
    platform::HttpRequest forward;
    forward.method = "POST";
    forward.url = collectorURL + request.path;
    for (const auto& [name, value] : request.headers) {
      if (name == "Msg-Type" || name == "Content-Type" || name.rfind("X-Larkspur", 0) == 0) {
        forward.headers.emplace_back(name, value);
      }
    }
    forward.body.assign(request.body.begin(), request.body.end());
    forward.extraCAFile = collectorCA;
    auto response = platform::HttpClient().send(forward);
    return testing_support::CannedAnswer{static_cast<int>(response.status), "application/json",
                                         std::string(response.body.begin(), response.body.end())};
  });
  // The host trusts both authorities, as it would a collector behind a proxy of its own.
  fs::path caFile = scratch.path() / "both-ca.pem";
  {
    std::ofstream both(caFile);
    both << std::ifstream(collector.caFile()).rdbuf() << std::ifstream(certificates.ca).rdbuf();
  }
  reliability_testing::FaultyLine line(collector.port());
  line.setCycle({{LineStep::kReset, 0},
                 {LineStep::kRelay, faulty.port()},
                 {LineStep::kStall, 0},
                 {LineStep::kRelay, faulty.port()},
                 {LineStep::kRelay, faulty.port()}});

  // Two installations of 5,000 events each: one installation keeps at most 5,000 events in eight
  // hours and drops the rest by design.
  constexpr int kHosts = 2, kEventsEach = 5000;
  constexpr double kDownSeconds = 40;
  std::vector<std::unique_ptr<testing_support::TempDir>> sandboxes;
  std::vector<std::unique_ptr<StartedProgram>> hosts;
  for (int h = 0; h < kHosts; ++h) {
    std::string script = "start reliability-key faults\nactivate\n";
    for (int i = 0; i < kEventsEach; ++i) {
      script += "event f" + std::to_string(h) + "_" + std::to_string(i) + "\n";
      if (i % 1000 == 999) script += "resign\nactivate\nwait 0.5\n";
    }
    script += "wait " + std::to_string(kDownSeconds) + "\nsend 120\n";
    sandboxes.push_back(std::make_unique<testing_support::TempDir>());
    hosts.push_back(std::make_unique<StartedProgram>(
        std::vector<std::string>{DEMO_PROGRAM},
        hostEnvironment(sandboxes.back()->path(), "127.0.0.1:" + std::to_string(line.port()), caFile), script));
  }
  auto start = std::chrono::steady_clock::now();
  size_t mostFiles = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kDownSeconds)) {
    for (const auto& sandbox : sandboxes) mostFiles = std::max(mostFiles, outboxFiles(sandbox->path()));
    std::this_thread::sleep_for(200ms);
  }
  size_t downRequests = line.connections() + static_cast<size_t>(answered.load());
  line.heal(collector.port());
  for (auto& host : hosts) {
    auto ended = host->finish();
    ASSERT_EQ(ended.status, 0) << ended.err;
  }

  auto stored = storedEvents(collector);
  int64_t missing = 0;
  for (int h = 0; h < kHosts; ++h) {
    for (int i = 0; i < kEventsEach; ++i)
      missing += stored.count("f" + std::to_string(h) + "_" + std::to_string(i)) ? 0 : 1;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(duplicates(stored), 0);
  EXPECT_LE(mostFiles, 100u) << "the outbox's cap";
  double perMinute = static_cast<double>(downRequests) * 60 / kDownSeconds / kHosts;
  EXPECT_LT(perMinute, 120) << "a host that retries without pause";
  std::cout << "server faults: " << kHosts * kEventsEach << " events, missing " << missing << ", duplicates "
            << duplicates(stored) << ", most outbox files " << mostFiles << ", connections and requests while down "
            << downRequests << " (" << perMinute << " a minute per host), stored with their answer lost "
            << (answered.load() + 1) / 3 << "\n";
}

// A disk that fills while the host records (a small tmpfs in a mount namespace of the test's own)
// and frees up again: the host does not crash, and once there is room everything it accepted is
// stored and delivered.
TEST(Reliability, ADiskThatFillsWhileRecordingLosesNothingOnceThereIsRoom) {
  if (runProgram({"unshare", "-Urm", "true"}).status != 0) {
    GTEST_SKIP() << "this machine does not let the test make a mount namespace (unshare -Urm)";
  }
  CollectorProcess collector;
  testing_support::TempDir sandbox, scratch;
  constexpr int kEvents = 1200;
  // About a kilobyte of attributes an event, so that the store's journal must grow while full.
  std::string pad(250, 'x'), attributes = "{";
  for (const char* key : {"a", "b", "c", "d"})
    attributes += std::string(attributes.size() > 1 ? ", " : "") + "\"" + key + "\": \"" + pad + "\"";
  attributes += "}";
  std::string script = "start reliability-key faults\nactivate\n";
  for (int i = 0; i < kEvents; ++i) {
    script += "event d" + std::to_string(i) + " " + attributes + "\n";
    if (i % 40 == 39) script += "wait 0.1\n";
    if (i % 300 == 299) script += "resign\nactivate\n";
  }
  script += "wait 2\nsend 60\n";
  fs::path scriptFile = scratch.path() / "script";
  std::ofstream(scriptFile) << script;
  // The disk fills half a second in, and the filler goes again three seconds later.
  const char* shell = R"(mount -t tmpfs -o size=16m tmpfs "$1" || exit 90
"$2" "$3" & host=$!
sleep 0.5; cat /dev/zero > "$1/filler" 2>/dev/null
sleep 3; rm -f "$1/filler"
wait $host)";
  auto run = runProgram(
      {"unshare", "-Urm", "sh", "-c", shell, "sh", sandbox.path().string(), DEMO_PROGRAM, scriptFile.string()},
      hostEnvironment(sandbox.path(), collector.url(), collector.caFile()));
  ASSERT_NE(run.status, 90) << "the tmpfs could not be mounted: " << run.err;
  ASSERT_EQ(run.status, 0) << run.err;

  auto stored = storedEvents(collector);
  int64_t missing = 0;
  for (int i = 0; i < kEvents; ++i) missing += stored.count("d" + std::to_string(i)) ? 0 : 1;
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(duplicates(stored), 0);
  std::cout << "disk full: " << kEvents << " events, missing " << missing << ", duplicates " << duplicates(stored)
            << "\n";
}
