// Uploading the outbox over real HTTPS to servers of the test's making: the request, the order of
// the files, host fail-over and overrides, and a table of server faults after which nothing is
// lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/envelope/lk_build_payload.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/transport/lk_network_work.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_response.h"
#include "tests/analytics/engine/front_end_fixture.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temp_dir.h"

using namespace larkspur;
using platform::Value;
using testing_support::CannedAnswer;
using testing_support::HttpsTestServer;
using testing_support::ReceivedRequest;
namespace fs = std::filesystem;

namespace {

// Builds the encoded body of an accepted response: resp_code 1 and an imprint holding the given
// pairs, each with ts 1 and guid "g", at version 1. The checksum is set from the payload builder's
// imprint checksum over the record itself. The bytes come back as a string so they can serve as a
// canned HTTP body.
std::string acceptedAnswer(const std::vector<std::pair<std::string, std::string>>& imprint = {}) {
  LKTDict<LKTImprintValue> map;
  for (const auto& [key, value] : imprint) map[key] = LKTImprintValue::initWithValue(value, 1, "g");
  LKTImprint record = LKTImprint::initWithProperty(map, 1, std::nullopt);
  record.setChecksum(LKBuildPayload::generateImprintChecksum(record));
  auto bytes = encodeRecord(LKTResponse::initWithResp_code(1, std::nullopt, record));
  return std::string(bytes.begin(), bytes.end());
}

// Responder for a server that accepts every request with a 200, a Thrift content type and an
// accepted answer.
CannedAnswer healthy(const ReceivedRequest&) { return {200, "application/thrift", acceptedAnswer()}; }

class Upload : public library_testing::FrontEndTest {
 protected:
  // Each test gets its own certificate authority, a primary server using it, and environment
  // settings that point the library at that server with no backup host and at that authority's CA
  // file.
  void SetUp() override {
    FrontEndTest::SetUp();
    certificates = testing_support::TestCertificates::make(folder.path(), "trusted");
    primary = std::make_unique<HttpsTestServer>(certificates, healthy);
    useHosts(primary->host(), "");
    caFile = std::make_unique<testing_support::ScopedEnv>("LARKSPUR_CA_FILE", certificates.ca.string());
  }
  void TearDown() override {
    // Waits for the network operations a run queued before the base fixture tears down shared
    // state.
    LKEnvelopeBuild::sharedInstance().networkerQueue().waitUntilAllOperationsAreFinished();
    FrontEndTest::TearDown();
  }
  void useHosts(const std::string& main, const std::string& backup) {
    // The old settings go first: each restores what it found when it is destroyed.
    backupEnv.reset();
    primaryEnv.reset();
    primaryEnv = std::make_unique<testing_support::ScopedEnv>("LARKSPUR_COLLECTOR", main);
    backupEnv = std::make_unique<testing_support::ScopedEnv>("LARKSPUR_COLLECTOR_BACKUP", backup);
  }
  // An envelope file in the outbox; its content names it, so servers can tell files apart.
  fs::path envelope(const std::string& prefix, int64_t milliseconds) {
    // The prefix and the millisecond value go into the file name, and the creation-time sort
    // orders files by that value.
    auto path = LKFileUtility::generateEnvelopeNamePrefix(prefix, milliseconds);
    std::ofstream(path) << "envelope " << milliseconds;
    return path;
  }
  // One upload run of the whole outbox, on this thread; what the run handed to the work queue.
  std::vector<int32_t> uploadRun() {
    // forget() comes before the run and handed() after it, so the returned codes are read as this
    // run's events.
    forget();
    auto files = LKFileUtility::envelopeFiles();
    // Files are sorted by creation time before being given to the work, and the first test shows
    // the result is newest first.
    LKFileUtility::sortFileWithCreatedTime(files);
    LKNetworkWork work;
    work.setEnvelopeFilePaths(files);
    // The job flag is raised first because the run is expected to lower it by the time main()
    // returns, which is checked just after.
    LKEnvelopeBuild::sharedInstance().setJobRunning(true);
    work.main();
    EXPECT_FALSE(LKEnvelopeBuild::sharedInstance().jobRunning());
    std::vector<int32_t> types;
    // Event types are reduced to integer codes so whole sequences can be compared.
    for (const auto& event : handed()) types.push_back(typeCode(event.eEventType));
    return types;
  }
  static std::vector<std::string> bodies(const HttpsTestServer& server) {
    std::vector<std::string> seen;
    for (const auto& request : server.received()) seen.push_back(request.body);
    return seen;
  }
  static int64_t counter(const char* key) {
    // A counter that is absent from the configuration cache reads as 0.
    return platform::integerOf(LKConfigureCache::objectWithKey(key)).value_or(0);
  }

  testing_support::TempDir folder;
  testing_support::TestCertificates certificates;
  std::unique_ptr<HttpsTestServer> primary;
  std::unique_ptr<testing_support::ScopedEnv> primaryEnv, backupEnv, caFile;
};

}  // namespace

// Files created at 1000, 3000 and 2000 ms must be posted as 3000, 2000, 1000. The module part of
// each prefix sets the Content-Type: "ta" gives ut/ta, and "a" with an "i" module gives ut/ai.
TEST_F(Upload, NewestFirstWithTheLibrarysHeaders) {
  envelope("a==7.1.0&&1.0", 1000);
  envelope("ta==7.1.0&&1.0", 3000);
  envelope("a==7.1.0&=i==1.2.0&&1.0", 2000);
  auto types = uploadRun();
  EXPECT_EQ(bodies(*primary), (std::vector<std::string>{"envelope 3000", "envelope 2000", "envelope 1000"}));
  EXPECT_TRUE(LKFileUtility::envelopeFiles().empty());
  EXPECT_EQ(types, (std::vector<int32_t>{5, 2})) << "the outbox emptied, then the idle collection";
  // One success is counted per delivered file, three in all.
  EXPECT_EQ(counter("lkSuccessfulRequests"), 3);
  EXPECT_FALSE(LKConfigureCache::objectWithKey("lkSBLastPostInterval").is_null());
  EXPECT_FALSE(LKConfigureCache::objectWithKey("lastPostInterval").is_null());

  auto requests = primary->received();
  EXPECT_EQ(requests[0].path, "/unify_logs");
  EXPECT_EQ(requests[0].headers["Msg-Type"], "envelope/json");
  EXPECT_EQ(requests[0].headers["Content-Type"], "ut/ta");
  EXPECT_EQ(requests[1].headers["Content-Type"], "ut/ai");
  // The SDK header of the oldest file's request must start with the literal prefix shown. It must
  // end with 32 hex characters equal to the MD5 of the app key "test-key".
  std::string sdk = requests[2].headers["X-Larkspur-Sdk"];
  EXPECT_EQ(sdk.rfind("a/7.1.0 1.0/iOS/Example/", 0), 0u) << sdk;
  EXPECT_EQ(sdk.substr(sdk.size() - 32), LKUtils::md5("test-key"));
  // The UTC header must be a millisecond timestamp, and any real clock reading now is above
  // 1.6e12.
  EXPECT_GT(std::stoll(requests[2].headers["X-Larkspur-UTC"]), 1'600'000'000'000);
}

TEST_F(Upload, TheRequestsHeadersInOrder) {
  LKNetworkWork work;
  // The request is built directly, without a server, to check the order of headers and the total
  // timeout of 60.
  auto request = work.setupRequest("https://h/unify_logs", "z==7.1.0&&1.0");
  ASSERT_EQ(request.headers.size(), 4u);
  EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>{"Msg-Type", "envelope/json"}));
  EXPECT_EQ(request.headers[1], (std::pair<std::string, std::string>{"Content-Type", "ut/z"}));
  EXPECT_EQ(request.headers[2].second.rfind("z/7.1.0 1.0/iOS/", 0), 0u);
  EXPECT_EQ(request.headers[3].first, "X-Larkspur-UTC");
  EXPECT_EQ(request.totalTimeout, 60);
  // An empty file name cannot be split into a module, so only the warning under the quoted format
  // key is expected.
  work.setupRequest("https://h/unify_logs", "");
  EXPECT_TRUE(log->logged("WARNING, file's name no be format:%@"));  // the key
}

TEST_F(Upload, OnlyModuleCodesDecideTheBusiness) {
  // Only the module code before "==" matters. "a" is analytics and "ta" is its session-begin form;
  // another module is not analytics, and plain "a" is not session-begin even with a beta build.
  EXPECT_TRUE(LKNetworkWork::isAnalyticsBusiness("a==7.1.0&&1.0_1_envelope.log"));
  EXPECT_TRUE(LKNetworkWork::isAnalyticsSessionBeginBusiness("ta==7.1.0&&1.0_1_envelope.log"));
  EXPECT_FALSE(LKNetworkWork::isAnalyticsBusiness("i==1.2.0&&2.0beta_1_envelope.log"));
  EXPECT_FALSE(LKNetworkWork::isAnalyticsSessionBeginBusiness("a==7.1.0&&beta_1_envelope.log"));
}

TEST_F(Upload, TheZeroEnvelopeGoesToTheConfigurationRouteOfTheDefaultHosts) {
  LKTDict<LKTImprintValue> map;
  // A cached imprint naming another primary domain must not steer the zero envelope. It still goes
  // to the configured host, on the /zcfg path.
  map["domain_p"] = LKTImprintValue::initWithValue("elsewhere.invalid", 1, "g");
  LKConfigureCache::setObject(platform::dataValue(encodeRecord(LKTImprint::initWithProperty(map, 1, "c"))),
                              "lkImprint");
  envelope("z==7.1.0&&1.0", 1000);
  uploadRun();
  ASSERT_EQ(primary->received().size(), 1u);
  EXPECT_EQ(primary->received()[0].path, "/zcfg");
}

TEST_F(Upload, TheFirstAcknowledgementStartsTheFirstResponseWorkOnce) {
  // The server answers every request with an imprint carrying iscfg set to "1".
  std::string configuration = acceptedAnswer({{"iscfg", "1"}});
  primary = std::make_unique<HttpsTestServer>(certificates, [&](const ReceivedRequest&) {
    return CannedAnswer{200, "application/thrift", configuration};
  });
  useHosts(primary->host(), "");
  envelope("z==7.1.0&&1.0", 1000);
  // What the first-response work then builds may start a run of its own, whose events follow.
  auto types = uploadRun();
  // Later runs may append events, so only the first four are compared.
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(types.begin(), types.begin() + 4), (std::vector<int32_t>{3, 6, 5, 2}))
      << "internal data and the zero session start first";
  EXPECT_TRUE(zeroStateEnded());

  // Once ended, it stays: a second configuration answer asks for nothing more.
  LKWorkDispatch::waitUntilIdle();
  LKEnvelopeBuild::sharedInstance().networkerQueue().waitUntilAllOperationsAreFinished();
  envelope("z==7.1.0&&1.0", 2000);
  types = uploadRun();
  // Neither code 3 nor code 6, the ones named in the message above, may appear once the zero state
  // has ended.
  EXPECT_EQ(std::count(types.begin(), types.end(), 3) + std::count(types.begin(), types.end(), 6), 0);
}

TEST_F(Upload, TheBackupTakesOverAndOverridesSteerTheOrder) {
  HttpsTestServer backup(certificates, healthy);
  HttpsTestServer imprinted(certificates, healthy);
  useHosts(primary->host(), backup.host());
  // The primary answers 500, so the single file must reach the backup, counting one failure and
  // one success.
  primary->setResponder([](const ReceivedRequest&) { return CannedAnswer{500, "application/thrift", "x"}; });
  envelope("a==7.1.0&&1.0", 1000);
  uploadRun();
  EXPECT_EQ(primary->received().size(), 1u);
  EXPECT_EQ(bodies(backup), std::vector<std::string>{"envelope 1000"});
  EXPECT_EQ(counter("lkFailedRequests"), 1);
  EXPECT_EQ(counter("lkSuccessfulRequests"), 1);

  // The experiment says: backup first.
  primary->setResponder(healthy);
  // Setting this experiment key to false makes the backup the first choice, and the primary sees
  // no new request.
  LKConfigureCache::setObject(Value(false), "lkExperimentDOM");
  envelope("a==7.1.0&&1.0", 2000);
  uploadRun();
  EXPECT_EQ(bodies(backup).back(), "envelope 2000");
  EXPECT_EQ(primary->received().size(), 1u);

  // The server names another host for the primary.
  LKConfigureCache::removeObjectForKey("lkExperimentDOM");
  LKTDict<LKTImprintValue> map;
  map["domain_p"] = LKTImprintValue::initWithValue(imprinted.host(), 1, "g");
  LKConfigureCache::setObject(platform::dataValue(encodeRecord(LKTImprint::initWithProperty(map, 1, "c"))),
                              "lkImprint");
  envelope("a==7.1.0&&1.0", 3000);
  uploadRun();
  EXPECT_EQ(bodies(imprinted), std::vector<std::string>{"envelope 3000"});
}

TEST_F(Upload, AfterAServerFaultTheFileWaitsAndIsDeliveredOnce) {
  auto otherAuthority = testing_support::TestCertificates::make(folder.path(), "untrusted");
  // Short request timeouts keep the stall case and the down-server case brief.
  LKNetworkWork::setRequestTimeouts(1, 1);
  struct Fault {
    std::string what;
    std::function<CannedAnswer(const ReceivedRequest&)> answer;  // empty: the fault is not an answer
    std::string host;                                            // when set: where the request goes instead
  };
  // This server's certificate comes from an authority the client was not pointed at.
  HttpsTestServer impostor(otherAuthority, healthy);
  std::vector<Fault> faults = {
      {"status 500",
       [](const auto&) {
         return CannedAnswer{500, "application/thrift", acceptedAnswer()};
       },
       ""},
      {"wrong content type",
       [](const auto&) {
         return CannedAnswer{200, "application/json", acceptedAnswer()};
       },
       ""},
      {"empty body",
       [](const auto&) {
         return CannedAnswer{200, "application/thrift", ""};
       },
       ""},
      {"a proxy's page",
       [](const auto&) {
         return CannedAnswer{200, "text/html", "<html>sign in</html>"};
       },
       ""},
      {"a stall past the timeout",
       [](const auto&) {
         return CannedAnswer{200, "application/thrift", "", true};
       },
       ""},
      {"a server that is down", nullptr, "127.0.0.1:" + std::to_string(testing_support::unusedPort())},
      {"a certificate that does not verify", nullptr, impostor.host()},
  };
  int64_t delivered = 0;
  for (const auto& fault : faults) {
    std::string name = "a==7.1.0&&1.0";
    // Each round uses a new millisecond value, so every file's content, and therefore its body, is
    // unique across rounds.
    auto path = envelope(name, 1000 + delivered);
    std::string body = "envelope " + std::to_string(1000 + delivered);
    // Faults with no answer are set up through the host instead, and for those rounds the primary
    // is not the target.
    if (fault.answer) primary->setResponder(fault.answer);
    if (!fault.host.empty()) useHosts(fault.host, "");
    auto types = uploadRun();
    EXPECT_TRUE(fs::exists(path)) << fault.what;
    EXPECT_TRUE(types.empty()) << fault.what << ": no idle collection after a failed run";

    primary->setResponder(healthy);
    // Restores the healthy primary, then counts only the requests that follow, so an earlier
    // delivery cannot be mistaken for this one.
    useHosts(primary->host(), "");
    size_t before = primary->received().size();
    uploadRun();
    EXPECT_FALSE(fs::exists(path)) << fault.what;
    auto seen = bodies(*primary);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()),
              std::vector<std::string>{body})
        << fault.what << ": the healthy run delivers it exactly once";
    ++delivered;
  }
  // Each fault round ends with exactly one success in its healthy run, and no faulted run counts
  // as a success.
  EXPECT_EQ(counter("lkSuccessfulRequests"), delivered);
}

TEST_F(Upload, AnAcceptedAnswerThatFailsVerificationStillRemovesTheFile) {
  // A 200 with the right type but a body that does not decode. The files are still removed, but
  // each counts as a failed request and the verification error is logged.
  primary->setResponder([](const auto&) { return CannedAnswer{200, "application/thrift", "not thrift at all"}; });
  auto first = envelope("a==7.1.0&&1.0", 1000);
  auto second = envelope("a==7.1.0&&1.0", 2000);
  uploadRun();
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(counter("lkFailedRequests"), 2);
  EXPECT_TRUE(log->logged("common_envelope_error8"));
}

TEST_F(Upload, WithoutACollectorNothingIsSentAndNothingLost) {
  // With no collector host, the run hands over nothing, keeps the file and sends nothing.
  useHosts("", "");
  auto path = envelope("a==7.1.0&&1.0", 1000);
  EXPECT_TRUE(uploadRun().empty());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(primary->received().empty());
}

TEST_F(Upload, AFileRefusedForGoodDoesNotHoldUpTheRestAndIsSetAsideAfterAFewTries) {
  // For each of these statuses, only the 2000 ms file is refused, and every other body gets the
  // healthy answer.
  for (int status : {400, 413, 415}) {
    SCOPED_TRACE(status);
    primary->setResponder([status](const ReceivedRequest& request) {
      if (request.body == "envelope 2000") return CannedAnswer{status, "text/plain", "cannot take this"};
      return healthy(request);
    });
    auto older = envelope("a==7.1.0&&1.0", 1000);
    auto refused = envelope("a==7.1.0&&1.0", 2000);
    auto newer = envelope("a==7.1.0&&1.0", 3000);
    uploadRun();
    EXPECT_FALSE(fs::exists(older)) << "the file behind the refused one still goes";
    EXPECT_FALSE(fs::exists(newer));
    EXPECT_TRUE(fs::exists(refused)) << "one refusal could be a passing fault of the collector";
    // With the first run, this makes kLKRefusalsBeforeSetAside refusals in all. After that the
    // file must sit in the refused folder with the error logged, and it is removed there so the
    // next status starts clean.
    for (int run = 1; run < kLKRefusalsBeforeSetAside; ++run) uploadRun();
    EXPECT_FALSE(fs::exists(refused));
    EXPECT_TRUE(fs::exists(LKNetworkWork::refusedFolder() / refused.filename()));
    EXPECT_TRUE(log->logged("common_envelope_error12"));
    fs::remove(LKNetworkWork::refusedFolder() / refused.filename());
  }
}
