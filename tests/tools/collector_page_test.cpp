// The collector's web page and its JSON interface: the numbers it answers for envelopes with
// known contents, the parameters it refuses, who may read it, and a store it cannot read.

#include <gtest/gtest.h>

#include <map>

#include "analytics/common/lk_utils.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/json.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/collector_fixture.h"
#include "tests/tools/page_data.h"
#include "tools/collector/imprint_file.h"
#include "tools/collector/page_api.h"

using namespace collector_test;
using platform::Value;

namespace {

// One hour in milliseconds, the unit of every time value the interface takes and answers.
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kA = kPageDataAnchor;
// A fixed end for the windows keeps the expected numbers independent of the clock when the test
// runs.
const std::string kEnd = "end=" + std::to_string(kA);

// A body that is not JSON gives an empty Value instead of stopping the test.
Value parsed(const platform::HttpResponse& answer) { return platform::parseJson(bodyText(answer)).value_or(Value()); }

}  // namespace

TEST_F(CollectorTest, ThePageInterfaceAnswersTheNumbersOfTheStoredEnvelopes) {
  // The loop variable shadows the fixture's upload method, which is why the call goes through
  // this->upload.
  for (const auto& upload : pageData(kA)) {
    ASSERT_EQ(this->upload(upload.envelope, "/unify_logs", libraryHeaders(upload.codes)).status, 200)
        << collector().log();
  }
  // Every call also checks the status and that the answer is JSON.
  auto api = [&](const std::string& path) {
    auto answer = get("/api/" + path);
    EXPECT_EQ(answer.status, 200) << path << ": " << bodyText(answer);
    EXPECT_EQ(answer.header("Content-Type"), "application/json") << path;
    return parsed(answer);
  };

  Value summary = api("summary");
  // The time of the last receipt depends on when the test ran, so only its type is checked, and it
  // is erased before the rest is compared.
  EXPECT_TRUE(summary["last_received_ms"].is_number_integer()) << summary;
  summary.erase("last_received_ms");
  EXPECT_EQ(summary,
            (Value{{"envelopes", 4}, {"events", 8}, {"sessions", 4}, {"pages", 4}, {"errors", 2}, {"devices", 2}}));

  // With hours=24 and end at kA, the buckets run from kA - 23 hours up to kA + 1 hour, so the last
  // bucket is the hour that starts at kA.
  Value hours = api("events-per-hour?hours=24&" + kEnd);
  EXPECT_EQ(hours["start_ms"], kA - 23 * kHour);
  EXPECT_EQ(hours["end_ms"], kA + kHour);
  ASSERT_EQ(hours["hours"].size(), 24u);
  // Only the hours that have events are kept, keyed by the start of each hour.
  std::map<int64_t, int64_t> busy;
  for (const auto& hour : hours["hours"]) {
    if (hour["events"] != 0) busy[hour["start_ms"].get<int64_t>()] = hour["events"].get<int64_t>();
  }
  // The purchase 25 hours before lies outside the day.
  EXPECT_EQ(busy, (std::map<int64_t, int64_t>{{kA - 5 * kHour, 2}, {kA - 2 * kHour, 1}, {kA - kHour, 2}, {kA, 2}}));

  EXPECT_EQ(api("top-events?days=7&" + kEnd)["events"],
            platform::parseJson(R"([{"event_id": "purchase", "count": 4}, {"event_id": "share", "count": 2},
                                    {"event_id": "level_up", "count": 1}, {"event_id": "search", "count": 1}])"));
  // limit cuts the sorted list, so here only the first entry is left.
  EXPECT_EQ(api("top-events?days=7&limit=1&" + kEnd)["events"].size(), 1u);
  EXPECT_EQ(api("sessions?days=2&" + kEnd)["days"], platform::parseJson(R"([
      {"day": "2024-05-31", "start_ms": 1717113600000, "sessions": 1, "median_duration_ms": 10000},
      {"day": "2024-06-01", "start_ms": 1717200000000, "sessions": 3, "median_duration_ms": 60000}])"));
  EXPECT_EQ(api("pages?days=7&" + kEnd)["pages"], platform::parseJson(R"([
      {"page_name": "home", "views": 3, "total_duration_ms": 5000, "average_duration_ms": 1666},
      {"page_name": "settings", "views": 1, "total_duration_ms": 700, "average_duration_ms": 700}])"));
  EXPECT_EQ(api("devices?days=2&" + kEnd)["days"], platform::parseJson(R"([
      {"day": "2024-05-31", "start_ms": 1717113600000, "devices": 1},
      {"day": "2024-06-01", "start_ms": 1717200000000, "devices": 2}])"));
  // Errors come newest first: the one at kA - 1000 comes before the one at kA - 2000.
  EXPECT_EQ(api("errors")["errors"], (Value::array({Value{{"ts", kA - 1000},
                                                          {"error_source", 1},
                                                          {"context", "crash one"},
                                                          {"appkey", "appkey-1"},
                                                          {"device", pageDeviceA()}},
                                                    Value{{"ts", kA - 2000},
                                                          {"error_source", 2},
                                                          {"context", "crash two"},
                                                          {"appkey", "appkey-1"},
                                                          {"device", pageDeviceB()}}})));

  // Envelopes come newest first, so a limit of 3 leaves serial numbers 4, 3 and 2.
  Value envelopes = api("envelopes?limit=3")["envelopes"];
  ASSERT_EQ(envelopes.size(), 3u);
  std::vector<std::tuple<int64_t, std::string, int64_t>> latest;
  for (const auto& envelope : envelopes) {
    EXPECT_GT(envelope["bytes"].get<int64_t>(), 0);
    EXPECT_EQ(envelope["path"], "/unify_logs");
    latest.emplace_back(envelope["serial_num"].get<int64_t>(), envelope["device"].get<std::string>(),
                        envelope["records"].get<int64_t>());
  }
  EXPECT_EQ(latest, (std::vector<std::tuple<int64_t, std::string, int64_t>>{
                        {4, pageDeviceA(), 1}, {3, pageDeviceB(), 3}, {2, pageDeviceB(), 6}}));

  EXPECT_EQ(api("imprint")["properties"]["report_policy"]["value"], "1");
  // Without a --store option, the fixture's collector reads from its SQLite database file.
  EXPECT_EQ(api("store"), (Value{{"kind", "sqlite"}, {"location", collector().databaseFile().string()}}));
}

TEST_F(CollectorTest, ThePageInterfaceRefusesAbsurdParametersWithTheReason) {
  struct Case {
    std::string path;
    int status;
    const char* reason;
  };
  // Each error text is read from the "error" member of the JSON body.
  const std::vector<Case> cases = {
      {"/api/events-per-hour?hours=0", 400, "hours takes a whole number from 1 to 744"},
      {"/api/events-per-hour?hours=100000000000000000000", 400, "hours takes a whole number"},
      {"/api/events-per-hour?hours=12abc", 400, "hours takes a whole number"},
      {"/api/top-events?limit=5&limit=6", 400, "parameter limit is given twice"},
      {"/api/top-events?limit=", 400, "limit takes a whole number from 1 to 1000"},
      {"/api/sessions?days=-1", 400, "days takes a whole number from 1 to 366"},
      {"/api/devices?end=99999999999999999", 400, "end takes a whole number"},
      {"/api/summary?drop=table", 400, "unknown parameter \"drop\""},
      {"/api/errors?hours=2", 400, "unknown parameter \"hours\""},
      {"/api/nothing", 404, "no such interface"},
  };
  for (const auto& bad : cases) {
    auto answer = get(bad.path);
    EXPECT_EQ(answer.status, bad.status) << bad.path;
    EXPECT_NE(parsed(answer)["error"].get<std::string>().find(bad.reason), std::string::npos)
        << bad.path << ": " << bodyText(answer);
  }
  // The interface only reads, so a POST to it is refused with 405.
  auto write = post("/api/summary", "{}");
  EXPECT_EQ(write.status, 405);
}

namespace {

// A store whose every read fails, or that holds nothing.
class StubReader : public collector::StoreReader {
 public:
  // When down is true, every read throws StoreFailure("connection refused"); otherwise every read
  // returns empty results.
  explicit StubReader(bool down) : down_(down) {}
  std::string kind() const override { return "stub"; }
  std::string location() const override { return "nowhere"; }
  collector::StoreTotals totals() override {
    if (down_) throw collector::StoreFailure("connection refused");
    return {};
  }
  std::vector<collector::BucketCount> eventsPerHour(int64_t, int64_t) override {
    return fail<collector::BucketCount>();
  }
  std::vector<collector::KeyCount> topEvents(int64_t, int64_t, int) override { return fail<collector::KeyCount>(); }
  std::vector<collector::DaySessions> sessionsPerDay(int64_t, int64_t) override {
    return fail<collector::DaySessions>();
  }
  std::vector<collector::PageViews> pageViews(int64_t, int64_t, int) override { return fail<collector::PageViews>(); }
  std::vector<collector::BucketCount> devicesPerDay(int64_t, int64_t) override {
    return fail<collector::BucketCount>();
  }
  std::vector<collector::ErrorEntry> latestErrors(int) override { return fail<collector::ErrorEntry>(); }
  std::vector<collector::EnvelopeEntry> latestEnvelopes(int) override { return fail<collector::EnvelopeEntry>(); }

 private:
  // The single place where every list read either fails or returns an empty list, depending on
  // down_.
  template <typename T>
  std::vector<T> fail() {
    if (down_) throw collector::StoreFailure("connection refused");
    return {};
  }
  bool down_;
};

// Calls PageApi directly, with no network in between, so each case can set whether the request
// comes from loopback.
class PageAccessTest : public ::testing::Test {
 protected:
  PageAccessTest() {
    // The default imprint file is written to a temporary folder, and the ImprintSource reads it
    // from there.
    EXPECT_TRUE(platform::writeFileAtomically(folder_.path() / "imprint.json", collector::kDefaultImprintFile));
    imprints_ = std::make_unique<collector::ImprintSource>(folder_.path() / "imprint.json");
  }

  // An empty authorization sends no Authorization header at all.
  collector::http::HttpResponse ask(collector::StoreReader& reader, std::optional<std::string> token, bool loopback,
                                    const std::string& authorization, const std::string& path = "/api/summary",
                                    const std::string& method = "GET") {
    // A new PageApi is built for each request, so each case's token, or lack of one, is what
    // applies.
    collector::PageApi page(reader, *imprints_, std::move(token));
    collector::http::HttpRequest request;
    request.method = method;
    request.path = path;
    request.fromLoopback = loopback;
    if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
    return page.answer(request);
  }

  testing_support::TempDir folder_;
  std::unique_ptr<collector::ImprintSource> imprints_;
};

}  // namespace

// Without a token, only loopback is answered; with one, the token must be sent even from loopback,
// either as a Bearer token or as the password of Basic credentials with any user name.
TEST_F(PageAccessTest, AnswersOnlyToLoopbackWithoutATokenAndOnlyToTheTokenWithOne) {
  const std::string token = "0123456789abcdef-token";
  const std::string credentials = "anyone:" + token;
  const std::string basic =
      "Basic " + larkspur::LKUtils::encodeBase64(platform::Bytes(credentials.begin(), credentials.end()));
  struct Case {
    const char* name;
    bool withToken, loopback;
    std::string authorization;
    int status;
  };
  const std::vector<Case> cases = {
      {"loopback, no token set", false, true, "", 200},
      {"another machine, no token set", false, false, "", 403},
      {"another machine, a token it cannot know", false, false, "Bearer " + token, 403},
      {"token set, none sent", true, false, "", 401},
      {"token set, none sent from loopback", true, true, "", 401},
      {"wrong token", true, false, "Bearer " + token + "x", 401},
      {"a prefix of the token", true, false, "Bearer " + token.substr(0, 8), 401},
      {"the token", true, false, "Bearer " + token, 200},
      {"the token as a browser's password", true, false, basic, 200},
  };
  StubReader reader(false);
  for (const auto& access : cases) {
    auto answer =
        ask(reader, access.withToken ? std::optional(token) : std::nullopt, access.loopback, access.authorization);
    EXPECT_EQ(answer.status, access.status) << access.name;
    // A 401 answer must hold none of the numbers, and it must carry WWW-Authenticate, as HTTP
    // requires for that status.
    if (answer.status == 401) {
      EXPECT_EQ(answer.body.find("envelopes"), std::string::npos) << access.name;
      bool asks = false;
      for (const auto& [name, value] : answer.headers) asks = asks || name == "WWW-Authenticate";
      EXPECT_TRUE(asks) << access.name;
    }
  }
  // Nothing is ever written through it.
  EXPECT_EQ(ask(reader, token, true, "Bearer " + token, "/api/summary", "POST").status, 405);
  // Even the page itself refuses a method other than reading.
  EXPECT_EQ(ask(reader, std::nullopt, true, "", "/", "DELETE").status, 405);
}

// Every interface backed by the store answers 503 with the store's own reason in the body.
TEST_F(PageAccessTest, AStoreThatCannotBeReadIsAnswered503WithTheReason) {
  StubReader down(true);
  for (const char* path : {"/api/summary", "/api/events-per-hour", "/api/top-events", "/api/sessions", "/api/pages",
                           "/api/devices", "/api/errors", "/api/envelopes"}) {
    auto answer = ask(down, std::nullopt, true, "", path);
    EXPECT_EQ(answer.status, 503) << path;
    EXPECT_NE(answer.body.find("the store cannot be read: connection refused"), std::string::npos) << answer.body;
  }
  // What does not come from the store still answers.
  EXPECT_EQ(ask(down, std::nullopt, true, "", "/api/imprint").status, 200);
  // The page itself is served even while its store is down.
  EXPECT_EQ(ask(down, std::nullopt, true, "", "/").status, 200);
}

TEST_F(CollectorTest, ThePagePortServesThePageAloneToTheTokenOfTheTokenFile) {
  testing_support::TempDir folder;
  const std::string token = "page-token-0123456789";
  // The file ends in a newline, yet the Bearer token below is accepted without it, so the newline
  // is not taken as part of the token.
  ASSERT_TRUE(platform::writeFileAtomically(folder.path() / "token", token + "\n"));
  testing_support::CollectorProcess::Options options;
  options.arguments = {"--page-port", "0", "--page-token-file", (folder.path() / "token").string()};
  start(options);
  // The page port is asked for as 0, so a port above zero here shows that a real port was opened.
  ASSERT_GT(collector().pagePort(), 0) << collector().log();

  platform::HttpClient client;
  auto ask = [&](const std::string& path, const std::string& authorization) {
    platform::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(collector().pagePort()) + path;
    if (!authorization.empty()) request.headers = {{"Authorization", authorization}};
    return client.send(request);
  };
  EXPECT_EQ(ask("/", "").status, 401);
  auto page = ask("/", "Bearer " + token);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(bodyText(page).find("<canvas id=\"events-chart\">"), std::string::npos);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  auto chart = ask("/chart.js", "Bearer " + token);
  EXPECT_EQ(chart.status, 200);
  EXPECT_NE(bodyText(chart).find("Chart.js v3"), std::string::npos);
  // The page port serves only the page and its interface, so /healthz is not found there.
  EXPECT_EQ(ask("/healthz", "Bearer " + token).status, 404);
  // The HTTPS port asks for the token too.
  EXPECT_EQ(get("/api/summary").status, 401);
}
