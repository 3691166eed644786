// The secondary channel for real: envelopes of the start-up location and of debug events travel
// to a real larkspur-collector, which stores them under their paths; encryption follows
// "slcodex"; the imprint's host takes the channel elsewhere; a path that is a whole URL is used
// only for the collection service; the outbox is capped; and after server faults the files wait
// until a healthy collector takes each of them once.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "analytics/api/lk_configure.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_utils.h"
#include "analytics/engine/lk_com_debug_event.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/transport/lk_network_work.h"
#include "analytics/transport/lk_sl_envelope_build.h"
#include "analytics/transport/lk_sl_network_work.h"
#include "platform/foundation/json.h"
#include "platform/runtime/class_registry.h"
#include "tests/analytics/engine/front_end_fixture.h"
#include "tests/support/collector_process.h"
#include "tests/support/database_rows.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_dir.h"

using namespace larkspur;
using platform::Value;
using testing_support::CannedAnswer;
using testing_support::CollectorProcess;
using testing_support::HttpsTestServer;
using testing_support::ReceivedRequest;
using testing_support::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// The fixture sends to a real collector over TLS: it makes certificates for the fault servers,
// writes one CA bundle trusting both, points the library at the collector through environment
// variables, and shortens request timeouts so fault cases end quickly.
class Channel : public library_testing::FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    certificates = testing_support::TestCertificates::make(folder.path(), "faults");
    // One file for both authorities: the collector's and the fault server's.
    caBundle = folder.path() / "authorities.pem";
    // The bundle is written before LARKSPUR_CA_FILE names it.
    trust({collector.caFile(), certificates.ca});
    caEnv = std::make_unique<ScopedEnv>("LARKSPUR_CA_FILE", caBundle.string());
    useHost(collector.hostAndPort());
    // These short timeouts are what end the unanswered requests in the fault cases.
    LKNetworkWork::setRequestTimeouts(2, 3);
  }
  void TearDown() override {
    // Queued sends finish first, so none of them runs under the defaults restored below.
    settle();
    LKSLNetworkWork::setOutboxLimits({});
    LKNetworkWork::setRequestTimeouts(10, 60);
    LKConfigureCache::sharedInstance().setEncryptEnabled(false);
    FrontEndTest::TearDown();
  }
  void trust(const std::vector<fs::path>& authorities) {
    // The stream truncates, so each call replaces the whole set of trusted authorities.
    std::ofstream out(caBundle);
    for (const auto& file : authorities) out << std::ifstream(file).rdbuf();
  }
  void useHost(const std::string& host) {
    // The old ScopedEnv is destroyed before the new one is built, rather than after it as plain
    // assignment would do.
    hostEnv.reset();
    hostEnv = std::make_unique<ScopedEnv>("LARKSPUR_COLLECTOR", "https://" + host);
  }
  // The secondary channel's sends run on this queue; waiting on it makes file and database checks
  // deterministic.
  static void settle() { LKConfigureCache::sharedInstance().slnetworkerQueue().waitUntilAllOperationsAreFinished(); }
  // One send, the way the library's callers make it.
  static Value send(const std::string& path, const Value& content) {
    LKSLEnvelopeBuild builder;
    Value header;
    builder.buildSLBaseheader(header);
    return builder.buildEnvelopeWithHeader(header, content, path);
  }
  // Counts envelope files still in the outbox; zero means every file was delivered and removed.
  static size_t waiting() { return LKFileUtility::statelessEnvelopeFile().size(); }
  testing_support::Rows rows(const std::string& sql, const CollectorProcess* at = nullptr) {
    // Reads the fixture's collector unless another collector is given.
    return testing_support::queryDatabase((at ? *at : collector).databaseFile(), sql);
  }

  CollectorProcess collector;
  testing_support::TempDir folder;
  testing_support::TestCertificates certificates;
  fs::path caBundle;
  std::unique_ptr<ScopedEnv> caEnv, hostEnv;
};

}  // namespace

TEST_F(Channel, TheCachedLocationGoesAtStartUpUnderItsPath) {
  // Nothing is sent until a location is cached under "amaploc".
  EXPECT_FALSE(LKSLEnvelopeBuild::sendLocationAtStartUp()) << "nothing cached, nothing sent";
  Value location{{"lng", 120.2}, {"lat", 30.5}, {"ts", 1'700'000'000'000}};
  LKConfigureCache::setObject(location, "amaploc");
  ASSERT_TRUE(LKSLEnvelopeBuild::sendLocationAtStartUp());
  settle();
  EXPECT_EQ(waiting(), 0u);
  auto got = rows("SELECT path, content_type, payload_json FROM envelopes");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], "/lkpx_oplus_lbs");
  // The location envelope is stored with content type "ut/", and its payload wraps the cached
  // location under "tp.lbs" beside the header.
  EXPECT_EQ(got[0][1], "ut/");
  auto payload = platform::parseJson(got[0][2]);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["tp"], Value({{"lbs", location}}));
  EXPECT_EQ((*payload)["header"]["appkey"], "test-key");
  EXPECT_EQ((*payload)["header"]["device_id"], LKUtils::openUDIDString());
  EXPECT_EQ((*payload)["header"]["com_type"], 0);
}

TEST_F(Channel, StartingTheLibrarySendsTheCachedLocationAndRegistersTheLocationModule) {
  Value location{{"lng", 8.5}, {"lat", 47.4}, {"ts", 1'700'000'000'000}};
  LKConfigureCache::setObject(location, "amaploc");
  LKConfigure::initWithAppkey("test-key", "channel");
  settle();
  auto got = rows("SELECT payload_json FROM envelopes WHERE path = '/lkpx_oplus_lbs'");
  ASSERT_EQ(got.size(), 1u) << collector.log();
  EXPECT_EQ(platform::parseJson(got[0][0]).value_or(Value())["tp"]["lbs"], location);
  // Besides sending, start-up must leave the location module's registration selector in the class
  // registry.
  EXPECT_TRUE(platform::ClassRegistry::shared().respondsTo("LKLocation", "registerOnceBlock:"));
}

TEST_F(Channel, DebugEventsGoToTheirPathInOneFolder) {
  // "?" at the sixth byte puts a "/" into the folder name's Base64: it must not nest folders.
  const std::string path = "/dbug?v=1";
  auto folderName = LKFileUtility::statelessDirWithEncodeURL(path).filename().string();
  // The plain Base64 of this path contains "/", so the check on the folder name below is
  // meaningful.
  EXPECT_EQ(LKUtils::encodeBase64(platform::Bytes(path.begin(), path.end())).find('/') != std::string::npos, true);
  EXPECT_EQ(folderName.find('/'), std::string::npos);
  // The folder name round-trips to the exact path, query included.
  EXPECT_EQ(LKFileUtility::statelessPathOfDir(folderName), path);
  EXPECT_EQ(LKFileUtility::statelessPathOfDir("L2xrcHhfb3BsdXNfbGJz"), "/lkpx_oplus_lbs");
  // Text that is not Base64 yields no path.
  EXPECT_FALSE(LKFileUtility::statelessPathOfDir("not base64!"));

  ASSERT_TRUE(LKComDebugEvent::onDebugEvent("tap_debug", Value{{"button", "ok"}}, Value(), path));
  settle();
  auto got = rows("SELECT e.path, v.event_id, v.event_json FROM envelopes e JOIN events v ON v.envelope_id = e.id");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], "/dbug");  // the query is the request's, not the path's
  EXPECT_EQ(got[0][1], "tap_debug");
  auto event = platform::parseJson(got[0][2]);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["button"], "ok");
  EXPECT_EQ(waiting(), 0u);
}

// Per the table, a stored "slcodex" decides encryption, with any nonzero value meaning encrypted,
// and only without it does the host switch decide.
TEST_F(Channel, SlcodexDecidesEncryptionOverTheHostsSwitch) {
  struct Case {
    std::optional<std::string> slcodex;
    bool hostSwitch;
    int codex;
  };
  int n = 0;
  for (const auto& [slcodex, hostSwitch, codex] : {Case{"1", false, 1}, Case{"0", true, 0}, Case{"2", true, 1},
                                                   Case{std::nullopt, false, 0}, Case{std::nullopt, true, 1}}) {
    // The main "codex" is set opposite to the host switch, so any influence it had would show up
    // as a wrong result.
    std::vector<std::pair<std::string, std::string>> imprint{{"codex", hostSwitch ? "0" : "1"}};
    if (slcodex) imprint.emplace_back("slcodex", *slcodex);
    library_testing::storeImprint(imprint);
    LKConfigureCache::sharedInstance().setEncryptEnabled(hostSwitch);
    // Each case gets its own path so the query finds exactly its envelope.
    std::string path = "/codex" + std::to_string(++n);
    // A successful send returns a result without an "exception" key.
    ASSERT_FALSE(send(path, Value{{"tp", Value{{"n", n}}}}).contains("exception"));
    settle();
    auto got = rows("SELECT codex, payload_json FROM envelopes WHERE path = '" + path + "'");
    ASSERT_EQ(got.size(), 1u) << path;
    EXPECT_EQ(got[0][0], std::to_string(codex)) << path << " (the main path's \"codex\" plays no part)";
    EXPECT_NE(got[0][1].find("\"n\":" + std::to_string(n)), std::string::npos);
  }
}

TEST_F(Channel, TheImprintHostTakesTheChannelElsewhere) {
  CollectorProcess other;
  // Both collectors' authorities are trusted, since the second one presents its own certificate.
  trust({collector.caFile(), other.caFile()});
  library_testing::storeImprint({{"sl_domain_p", other.hostAndPort()}});
  send(kLKLocationPath, Value{{"tp", Value{{"lbs", Value{{"lat", 1.5}}}}}});
  settle();
  EXPECT_EQ(rows("SELECT path FROM envelopes", &other), (testing_support::Rows{{"/lkpx_oplus_lbs"}}));
  // The redirected envelope reaches only the other collector.
  EXPECT_TRUE(rows("SELECT path FROM envelopes").empty());
  // A value that is more than a host is not followed.
  library_testing::storeImprint({{"sl_domain_p", "evil.example/steal?x="}});
  send("/plain", Value{{"tp", Value::object()}});
  settle();
  // After the rejected value the send goes back to the primary collector.
  EXPECT_EQ(rows("SELECT path FROM envelopes"), (testing_support::Rows{{"/plain"}}));
}

// The expected URLs show relative paths joined to the primary host and port, whole URLs accepted
// only for the primary host or a subdomain of it, and rejected forms: a host in the query, a
// look-alike suffix, user info, plain http to a named host, ftp, and a look-alike IP.
TEST_F(Channel, AWholeURLIsUsedOnlyForTheCollectionService) {
  struct Case {
    std::string primary, path;
    std::optional<std::string> url;
  };
  for (const auto& [primary, path, url] : std::vector<Case>{
           {"collect.example.com", "/lkpx_oplus_lbs", "https://collect.example.com/lkpx_oplus_lbs"},
           {"collect.example.com:8443", "debug", "https://collect.example.com:8443/debug"},
           {"collect.example.com", "https://collect.example.com/own", "https://collect.example.com/own"},
           {"collect.example.com", "https://eu.collect.example.com:444/own", "https://eu.collect.example.com:444/own"},
           {"collect.example.com", "https://evil.example/?collect.example.com", std::nullopt},
           {"collect.example.com", "https://collect.example.com.evil.example/x", std::nullopt},
           {"collect.example.com", "https://collect.example.com@evil.example/x", std::nullopt},
           {"collect.example.com", "http://collect.example.com/x", std::nullopt},
           {"collect.example.com", "ftp://collect.example.com/x", std::nullopt},
           {"127.0.0.1:9", "http://127.0.0.1:9/local", "http://127.0.0.1:9/local"},
           {"127.0.0.1:9", "https://1127.0.0.1/x", std::nullopt},
       }) {
    useHost(primary);
    // The upload URL is derived from the envelope file's name, which carries the path.
    fs::path file = LKFileUtility::generateEnvelopeNamePrefixPathURL("1.0", 1, path);
    EXPECT_EQ(LKSLNetworkWork::uploadURL(file), url) << primary << " " << path;
  }
}

TEST_F(Channel, TheOutboxKeepsTheNewestWithinItsLimits) {
  // Nothing listens on an unused port, so each send fails and its file stays.
  useHost("127.0.0.1:" + std::to_string(testing_support::unusedPort()));  // down: everything waits
  for (int i = 0; i < 5; ++i) send("/cap", Value{{"tp", Value{{"i", i}}}});
  settle();
  EXPECT_EQ(waiting(), 5u);
  // The limits hold 3 files, 1 MiB and one hour (3,600,000 ms); the sixth file leaves the newest
  // three, i = 3 to 5.
  LKSLNetworkWork::setOutboxLimits({3, 1 << 20, 3600'000});
  send("/cap", Value{{"tp", Value{{"i", 5}}}});
  settle();
  EXPECT_EQ(waiting(), 3u);
  EXPECT_TRUE(log->logged("common_slenvelope_warn1"));

  // By size: the newest that fit.
  uint64_t one = fs::file_size(LKFileUtility::statelessEnvelopeFile().front());
  // A byte limit of two and a half files keeps two: with 1000-byte files it is 2500, and the
  // newest two fit.
  LKSLNetworkWork::setOutboxLimits({100, one * 2 + one / 2, 3600'000});
  LKSLNetworkWork::trimOutbox();
  EXPECT_EQ(waiting(), 2u);

  // By age, at the flush: a file from last week goes; so does what a killed writer left.
  fs::path leftover = LKFileUtility::statelessDirWithEncodeURL("/cap") / ".1.0_1_envelope.log.part-999999999";
  std::ofstream(leftover) << "half an envelope";
  // The copy is named for seven days ago (604,800,000 ms), beyond the one-hour age limit.
  auto old =
      LKFileUtility::generateEnvelopeNamePrefixPathURL("1.0", LKUtils::UTCIntervalMS() - 7 * 86'400'000LL, "/cap");
  fs::copy_file(LKFileUtility::statelessEnvelopeFile().front(), old);
  useHost(collector.hostAndPort());
  LKConfigureCache::sharedInstance().flushStatelessFile();
  settle();
  EXPECT_EQ(waiting(), 0u);
  std::set<std::string> delivered;
  for (const auto& row : rows("SELECT payload_json FROM envelopes WHERE path = '/cap'")) {
    delivered.insert(platform::parseJson(row[0]).value_or(Value())["tp"].dump());
  }
  // The count trim left i = 3 to 5, the size trim left 4 and 5, and the old copy was dropped by
  // age, so exactly those two arrive.
  EXPECT_EQ(delivered, (std::set<std::string>{R"({"i":4})", R"({"i":5})"}));
  EXPECT_FALSE(fs::exists(leftover));
}

// Each fault (a host that is down, a server answering 500, and a stalled answer) must leave both
// files waiting; the healthy collector then stores each once.
TEST_F(Channel, AfterServerFaultsTheFilesWaitAndAHealthyCollectorTakesEachOnce) {
  HttpsTestServer faulty(certificates, [](const ReceivedRequest&) { return CannedAnswer{500, "text/plain", "no"}; });
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  for (const auto& [name, fault] : std::vector<Case>{
           {"down", [&] { useHost("127.0.0.1:" + std::to_string(testing_support::unusedPort())); }},
           {"500", [&] { useHost(faulty.host()); }},
           {"stall",
            [&] {
              // The stall case ends through the short timeouts set in SetUp.
              faulty.setResponder([](const ReceivedRequest&) { return CannedAnswer{200, "", "", true}; });
              useHost(faulty.host());
            }},
       }) {
    fault();
    std::string path = std::string("/fault-") + name;
    // Each payload its own: equal payloads built in one second are one envelope to the collector.
    for (int i = 0; i < 2; ++i) send(path, Value{{"tp", Value{{"i", i}, {"case", name}}}});
    LKConfigureCache::sharedInstance().flushStatelessFile();
    settle();
    // Both files survive a failed flush.
    EXPECT_EQ(waiting(), 2u) << name;
    useHost(collector.hostAndPort());
    LKConfigureCache::sharedInstance().flushStatelessFile();
    // Each envelope must still be stored once, as checked by equal counts of rows and distinct
    // GUIDs.
    LKConfigureCache::sharedInstance().flushStatelessFile();  // two runs holding the same files
    settle();
    EXPECT_EQ(waiting(), 0u) << name;
    auto got = rows("SELECT COUNT(*), COUNT(DISTINCT guid) FROM envelopes WHERE path = '" + path + "'");
    EXPECT_EQ(got, (testing_support::Rows{{"2", "2"}})) << name << "\n" << collector.log();
  }
  // Three fault cases with two envelopes each give six rows in total.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM envelopes"), (testing_support::Rows{{"6"}}));
}

TEST_F(Channel, AFileRefusedForGoodIsDroppedAndTheRestStillGo) {
  int requests = 0;
  std::mutex mutex;
  HttpsTestServer server(certificates, [&](const ReceivedRequest&) {
    std::lock_guard lock(mutex);
    // The first file is refused as a client error; any 200 is delivery, whatever the answer says.
    return ++requests == 1 ? CannedAnswer{400, "text/plain", "malformed"} : CannedAnswer{200, "text/html", "<p>ok"};
  });
  // Both files are queued against a down host before the server is used, so one flush delivers
  // them in order.
  useHost("127.0.0.1:" + std::to_string(testing_support::unusedPort()));
  send("/refused", Value{{"tp", Value{{"i", 0}}}});
  send("/refused", Value{{"tp", Value{{"i", 1}}}});
  settle();
  useHost(server.host());
  // Cleared so the error checked below must come from this flush.
  log->clear();
  LKConfigureCache::sharedInstance().flushStatelessFile();
  settle();
  EXPECT_EQ(server.received().size(), 2u);
  EXPECT_EQ(waiting(), 0u);
  // A 400 drops the file for good, and the second file still goes: two requests, nothing waiting.
  EXPECT_TRUE(log->logged("common_slenvelope_error10"));
  EXPECT_EQ(server.received()[0].path, "/refused");
}

TEST_F(Channel, WhatCannotBeSentIsNeverWritten) {
  // An empty path fails with kWriteFailed, and nothing at all is written under the stateless
  // directory.
  EXPECT_EQ(send("", Value{{"tp", Value::object()}})["exception"], static_cast<int>(LKEnvelopeError::kWriteFailed));
  EXPECT_TRUE(LKFileUtility::itemsInAbsDir(LKFileUtility::larkspurStatelessDirectory()).empty());

  // Random text does not compress: the envelope passes the size limit while the JSON does not.
  std::string noise;
  uint32_t seed = 7;
  for (int i = 0; i < 300'000; ++i) {
    // A 32-bit linear congruential step wraps modulo 2^32; bits 16 and up pick one of 90 printable
    // characters starting at '!'.
    seed = seed * 1'103'515'245 + 12'345;
    noise += static_cast<char>('!' + (seed >> 16) % 90);
  }
  noise.erase(std::remove(noise.begin(), noise.end(), '\\'), noise.end());
  // Backslashes and quotes are removed so that JSON escaping does not change the payload's length.
  noise.erase(std::remove(noise.begin(), noise.end(), '"'), noise.end());
  Value result = send("/large", Value{{"tp", Value{{"noise", noise}}}});
  EXPECT_EQ(result["exception"], static_cast<int>(LKEnvelopeError::kEnvelopeTooLarge));
  EXPECT_EQ(waiting(), 0u);
  // The oversize failure leaves no file in the path's folder.
  EXPECT_TRUE(LKFileUtility::itemsInAbsDir(LKFileUtility::statelessDirWithEncodeURL("/large")).empty());
}
