// Uploads arriving at once: each is answered only after the transaction that holds it
// committed, so an acknowledged envelope is never lost, and a resent one is kept once.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/envelope_fixtures.h"
#include "tests/tools/collector_fixture.h"

using namespace collector_test;
using testing_support::makeEnvelope;
using testing_support::nthEnvelope;

// Each of 24 clients sends its own envelope (n = i), and clients 0 to 5 also send the shared
// envelope 1000. That makes 30 accepted uploads but only 25 envelopes stored, with the shared one
// stored once.
TEST_F(CollectorTest, ConcurrentUploadsAreEachStoredOnceTheirGroupCommits) {
  // Starts the collector before the threads, since uploadWith reads collector_ without starting
  // it.
  collector();
  constexpr int kClients = 24;
  auto resent = makeEnvelope(samplePackage(), true, nthEnvelope(1000));
  std::atomic<int> accepted{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      platform::HttpClient client;
      // Every client sends an envelope of its own; some also send the same one as the others.
      for (int n : {i, i < 6 ? 1000 : -1}) {
        if (n < 0) continue;
        // i % 2 alternates the two kinds of envelope makeEnvelope builds.
        auto envelope = n == 1000 ? resent : makeEnvelope(samplePackage(), i % 2 == 0, nthEnvelope(n));
        if (uploadWith(client, envelope).status == 200) ++accepted;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(accepted, kClients + 6) << collector().log();
  EXPECT_EQ(count("envelopes"), kClients + 1);
  EXPECT_EQ(count("events"), 4 * (kClients + 1));
  EXPECT_EQ(count("pages"), 2 * (kClients + 1));
  // The envelope sent by six clients is stored exactly once.
  EXPECT_EQ(query("SELECT count(*) FROM envelopes WHERE serial_num = 1000"), (Rows{{"1"}}));
}

// Eight clients upload until at least 60 are acknowledged (or about 20 s pass), and then the
// collector is SIGKILLed. Every guid acknowledged before the kill must be in the database
// afterwards.
TEST_F(CollectorTest, EveryAcknowledgedEnvelopeOutlivesTheCollectorBeingKilled) {
  collector();
  std::mutex mutex;
  std::set<std::string> acknowledged;
  std::atomic<bool> killed{false};
  std::atomic<int> next{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      platform::HttpClient client;
      while (!killed) {
        auto envelope = makeEnvelope(samplePackage(), false, nthEnvelope(next++));
        // Only answers of 200 are recorded; uploads refused or cut off by the kill are not counted
        // as acknowledged.
        if (uploadWith(client, envelope).status != 200) continue;
        std::lock_guard lock(mutex);
        acknowledged.insert(*envelope.guid());
      }
    });
  }
  for (int waited = 0; waited < 2000; ++waited) {
    {
      std::lock_guard lock(mutex);
      if (acknowledged.size() >= 60) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(collector().pid(), SIGKILL);
  // killed is set only after the signal, so clients keep uploading up to the kill and may record
  // an acknowledgement that arrived just before it.
  killed = true;
  for (auto& client : clients) client.join();
  // Reaps the killed process before the database file is read.
  collector().stop();

  ASSERT_GE(acknowledged.size(), 60u);
  std::set<std::string> stored;
  for (const auto& row : query("SELECT guid FROM envelopes")) stored.insert(row[0]);
  for (const auto& guid : acknowledged) EXPECT_TRUE(stored.count(guid)) << guid << " was acknowledged, not stored";
}
