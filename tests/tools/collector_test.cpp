// The real larkspur-collector over real HTTPS: what it stores of accepted envelopes, the
// imprint it answers with, and how it stops.

#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "analytics/common/lk_utils.h"
#include "analytics/envelope/lk_envelope_crypto.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_response.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/json.h"
#include "tests/support/envelope_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/collector_fixture.h"

using namespace collector_test;
using larkspur::LKTImprint;
using larkspur::LKTResponse;
using larkspur::LKUtils;
using platform::Value;
using testing_support::makeEnvelope;
using testing_support::nthEnvelope;

namespace {

// An absent header becomes an empty string, so the comparisons fail with a readable value.
std::string contentType(const platform::HttpResponse& answer) { return answer.header("Content-Type").value_or(""); }

LKTResponse decodeResponse(const platform::HttpResponse& answer) {
  LKTResponse response;
  larkspur::decodeRecord(answer.body, response);
  return response;
}

// The imprint of an accepted upload's answer, after checking the answer's form.
LKTImprint answeredImprint(const platform::HttpResponse& answer) {
  // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function returning a
  // value; on failure a default imprint is returned and the caller's own checks fail.
  EXPECT_EQ(answer.status, 200) << bodyText(answer) << answer.error.value_or("");
  EXPECT_EQ(contentType(answer), "application/thrift");
  LKTResponse response = decodeResponse(answer);
  EXPECT_EQ(response.resp_code(), 1);
  EXPECT_TRUE(response.imprint().has_value());
  LKTImprint imprint = response.imprint().value_or(LKTImprint{});
  // The imprint is streamed into the failure message so a bad checksum shows its contents.
  EXPECT_TRUE(larkspur::validateImprintChecksum(&imprint)) << imprint;
  return imprint;
}

// Null when the imprint has no property map or lacks the key; a present entry may still carry no
// value.
const larkspur::LKTImprintValue* entry(const LKTImprint& imprint, const std::string& key) {
  if (!imprint.property()) return nullptr;
  auto found = imprint.property()->find(key);
  return found == imprint.property()->end() ? nullptr : &found->second;
}

// Gives nullopt both for a missing entry and for one without a value; checks that must tell these
// apart use entry and valueIsSet.
std::optional<std::string> valueOf(const LKTImprint& imprint, const std::string& key) {
  const auto* found = entry(imprint, key);
  return found ? found->value() : std::nullopt;
}

// A parse failure yields a default Value, which differs from any expected JSON.
Value parsed(const std::string& text) { return platform::parseJson(text).value_or(Value()); }

}  // namespace

TEST_F(CollectorTest, StoresEachRowOfAnAcceptedPackageDecoded) {
  Value package = samplePackage();
  // The same package goes once encrypted and once plain, in envelopes 1 and 2, so both are stored;
  // codex reads 1 for the encrypted one and 0 for the plain one.
  for (bool encrypt : {true, false}) {
    auto answer = upload(makeEnvelope(package, encrypt, nthEnvelope(encrypt ? 1 : 2)));
    ASSERT_EQ(answer.status, 200) << bodyText(answer) << answer.error.value_or("") << collector().log();
    EXPECT_EQ(contentType(answer), "application/thrift");
  }

  // Columns are read by position below, from row[0] for path to row[10] for payload_json.
  Rows envelopes = query(
      "SELECT path, msg_type, content_type, sdk, client_ms, appkey, serial_num, codex, length, header_json,"
      " payload_json FROM envelopes ORDER BY id");
  ASSERT_EQ(envelopes.size(), 2u);
  // payload_json must equal this text exactly, and length must equal its byte count.
  std::string json = *platform::jsonText(package);
  for (size_t i = 0; i < envelopes.size(); ++i) {
    const auto& row = envelopes[i];
    EXPECT_EQ(row[0], "/unify_logs");
    EXPECT_EQ(row[1], "envelope/json");
    EXPECT_EQ(row[2], "ut/a");
    // The sdk column holds the value of the third library header.
    EXPECT_EQ(row[3], libraryHeaders()[2].second);
    EXPECT_EQ(row[4], "1700000000123");
    EXPECT_EQ(row[5], "appkey-1");
    // serial_num follows nthEnvelope's index: 1, then 2.
    EXPECT_EQ(row[6], i == 0 ? "1" : "2");
    EXPECT_EQ(row[7], i == 0 ? "1" : "0");
    EXPECT_EQ(row[8], std::to_string(json.size()));
    // header_json is compared after parsing, so key order and spacing do not matter, unlike
    // payload_json.
    EXPECT_EQ(parsed(row[9]), package["header"]);
    EXPECT_EQ(row[10], json);
  }

  // Detail checks look only at the first envelope's rows; the second envelope holds the same rows
  // again.
  std::string firstEnvelope = " WHERE envelope_id = (SELECT min(id) FROM envelopes) ORDER BY id";
  EXPECT_EQ(query("SELECT kind, session_id, event_id, ts FROM events" + firstEnvelope),
            (Rows{{"ekv", "session-A", "purchase", "1700000000100"},
                  {"ekv", "session-A", "search", "1700000000200"},
                  {"ekv", "session-B", "cut", "1700000100300"},
                  {"gkv", "session-A", "level_up", "1700000000400"}}));
  // Row 1 is session-A's second ekv event, and its stored JSON is that event's object.
  EXPECT_EQ(parsed(query("SELECT event_json FROM events" + firstEnvelope)[1][0]),
            package["analytics"]["ekv"][0]["session-A"][1]);
  EXPECT_EQ(query("SELECT session_id, start_time, end_time, duration, page_num FROM sessions" + firstEnvelope),
            (Rows{{"session-A", "1700000000000", "1700000060000", "60000", "2"}}));
  EXPECT_EQ(query("SELECT session_id, page_name, type, duration, ts FROM pages" + firstEnvelope),
            (Rows{{"session-A", "home", "1", "1500", "1700000000010"},
                  {"session-A", "settings", "0", "700", "1700000001600"}}));
  EXPECT_EQ(query("SELECT ts, error_source, context FROM errors" + firstEnvelope),
            (Rows{{"1700000000500", "1", "boom\n(\n\tframe 1\n)"}}));
  // 8 is 4 events per envelope times two envelopes.
  EXPECT_EQ(count("events"), 8);
  EXPECT_EQ(count("session_starts"), 0);

  // People read it with the sqlite3 program while the collector runs.
  auto run = testing_support::runProgram(
      {"sqlite3", collector().databaseFile().string(), "SELECT count(*) FROM events WHERE session_id = 'session-A'"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "6\n");
}

TEST_F(CollectorTest, ASessionStartEnvelopeFillsTheSessionStarts) {
  Value package{
      {"header", Value{{"appkey", "appkey-1"}, {"st", "1"}, {"atm", "1"}}},
      {"analytics", Value{{"sessions", Value::array({Value{
                                           {"id", "session-S"}, {"start_time", "1700000000000"}, {"plan", "pro"}}})}}}};
  // Sent with the "ta" library headers, which the envelopes row records as ut/ta.
  ASSERT_EQ(upload(makeEnvelope(package, true), "/unify_logs", libraryHeaders("ta")).status, 200) << collector().log();

  Rows starts = query("SELECT session_id, start_time, start_json FROM session_starts");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0][0], "session-S");
  EXPECT_EQ(starts[0][1], "1700000000000");
  // start_json keeps the whole session object, including "plan", which has no column.
  EXPECT_EQ(parsed(starts[0][2])["plan"], "pro");
  EXPECT_EQ(count("sessions"), 0);
  EXPECT_EQ(query("SELECT content_type FROM envelopes"), (Rows{{"ut/ta"}}));
}

TEST_F(CollectorTest, AnEnvelopeSentAgainIsStoredOnceAndAcceptedAgain) {
  // The same envelope bytes are sent twice; only the second envelope below, with the same payload,
  // adds rows.
  auto envelope = makeEnvelope(samplePackage(), true, nthEnvelope(1));
  auto first = upload(envelope);
  auto again = upload(envelope);
  ASSERT_EQ(first.status, 200) << collector().log();
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(contentType(again), "application/thrift");
  // The repeat gets a byte-identical answer, and no rows are added.
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(count("envelopes"), 1);
  EXPECT_EQ(count("events"), 4);
  EXPECT_EQ(count("pages"), 2);

  // The same payload in another envelope is another upload.
  ASSERT_EQ(upload(makeEnvelope(samplePackage(), true, nthEnvelope(2))).status, 200);
  EXPECT_EQ(count("envelopes"), 2);
  EXPECT_EQ(count("events"), 8);
}

TEST_F(CollectorTest, ItsFirstImprintEndsTheZeroStateAndTheDefaultOneResetsOverrides) {
  Value zero{{"header", Value{{"appkey", "appkey-1"}, {"app_version", "2.1"}, {"os", "iOS"}}}};
  // This zero-state envelope carries only a header and goes to /zcfg with the "z" headers.
  auto config = upload(makeEnvelope(zero, false, nthEnvelope(1)), "/zcfg", libraryHeaders("z"));
  LKTImprint configImprint = answeredImprint(config);
  ASSERT_TRUE(configImprint.property());
  // The /zcfg imprint holds exactly one property, "iscfg".
  EXPECT_EQ(configImprint.property()->size(), 1u);
  EXPECT_TRUE(entry(configImprint, "iscfg")) << configImprint;
  EXPECT_EQ(query("SELECT path, content_type FROM envelopes"), (Rows{{"/zcfg", "ut/z"}}));

  // The answer to other uploads is merged by the library, so it must not carry "iscfg"; it sets
  // the policy keys outright and removes host overrides another server may have left.
  LKTImprint imprint = answeredImprint(upload(makeEnvelope(samplePackage(), true, nthEnvelope(2))));
  EXPECT_FALSE(entry(imprint, "iscfg"));
  EXPECT_EQ(valueOf(imprint, "defcon"), "0");
  EXPECT_EQ(valueOf(imprint, "report_policy"), "1");
  for (const char* host : {"domain_p", "domain_s"}) {
    // ASSERT first, so the value check never dereferences a null entry.
    ASSERT_TRUE(entry(imprint, host)) << host;
    EXPECT_FALSE(entry(imprint, host)->value().has_value()) << host;
  }
  // After these uploads an imprint.json exists in the data folder.
  EXPECT_TRUE(std::filesystem::exists(collector().dataFolder() / "imprint.json"));
}

TEST_F(CollectorTest, AnswersWithTheImprintOfItsFileAndFollowsItsChanges) {
  testing_support::TempDir folder;
  auto file = folder.path() / "imprint.json";
  // The file mixes a text, a number, an object with value, ts and guid, a null and two lists,
  // covering each form a property can take.
  ASSERT_TRUE(platform::writeFileAtomically(file, R"({"version": 7, "properties": {
      "report_policy": "6", "report_interval": 600,
      "codex": {"value": "1", "ts": 5, "guid": "ops"},
      "domain_p": null,
      "ekv_wl": ["purchase", "search"], "ekv_bl": ["debug_tap", "noise"]}})"));
  testing_support::CollectorProcess::Options options;
  options.imprintFile = file;
  // The collector is started with these options, reading its imprint from a file outside its data
  // folder.
  start(options);

  LKTImprint imprint = answeredImprint(upload(makeEnvelope(samplePackage(), true, nthEnvelope(1))));
  EXPECT_EQ(imprint.version(), 7);
  EXPECT_EQ(valueOf(imprint, "report_policy"), "6");
  // A number in the file is answered as its decimal text.
  EXPECT_EQ(valueOf(imprint, "report_interval"), "600");
  ASSERT_TRUE(entry(imprint, "codex"));
  EXPECT_EQ(entry(imprint, "codex")->ts(), 5);
  EXPECT_EQ(entry(imprint, "codex")->guid(), "ops");
  ASSERT_TRUE(entry(imprint, "domain_p"));
  // A null property is answered as an entry whose value is not set.
  EXPECT_FALSE(entry(imprint, "domain_p")->valueIsSet());

  // The lists in the library's formats, each with the version it checks its stored list against.
  platform::Bytes members;
  // Expected white list: the first 4 bytes of each id's MD5, in file order, so 8 bytes here, then
  // base64.
  for (const char* id : {"purchase", "search"}) {
    auto digest = LKUtils::md5BytesWithString(id);
    members.insert(members.end(), digest.begin(), digest.begin() + 4);
  }
  std::string whiteList = LKUtils::encodeBase64(members);
  // Expected black list: the ids as text, joined by the separator bytes shown.
  std::string blackList = "debug_tap\xC4\x82noise";
  EXPECT_EQ(valueOf(imprint, "ekv_wl"), whiteList);
  EXPECT_EQ(valueOf(imprint, "ekv_bl"), blackList);
  // Each version is the hex text of the MD5 of the list text that was sent.
  EXPECT_EQ(valueOf(imprint, "ekv_wl_ver"), LKUtils::bytesToHexString(LKUtils::md5BytesWithString(whiteList), 16));
  EXPECT_EQ(valueOf(imprint, "ekv_bl_ver"), LKUtils::bytesToHexString(LKUtils::md5BytesWithString(blackList), 16));

  // Version 8 empties the white list with [] and the black list with null; both are answered the
  // same way.
  ASSERT_TRUE(platform::writeFileAtomically(
      file, R"({"version": 8, "properties": {"report_policy": "11", "ekv_wl": [], "ekv_bl": null}})"));
  imprint = answeredImprint(upload(makeEnvelope(samplePackage(), true, nthEnvelope(2))));
  EXPECT_EQ(imprint.version(), 8);
  EXPECT_EQ(valueOf(imprint, "report_policy"), "11");
  // Emptied lists go as versions without a value, which make the library drop its lists.
  EXPECT_FALSE(entry(imprint, "ekv_wl"));
  EXPECT_FALSE(entry(imprint, "ekv_bl"));
  // ASSERT both exist before valueIsSet is called on them.
  ASSERT_TRUE(entry(imprint, "ekv_wl_ver") && entry(imprint, "ekv_bl_ver"));
  EXPECT_FALSE(entry(imprint, "ekv_wl_ver")->valueIsSet());
  EXPECT_FALSE(entry(imprint, "ekv_bl_ver")->valueIsSet());

  // A file that does not read leaves the last good imprint in force.
  ASSERT_TRUE(platform::writeFileAtomically(file, R"({"version": 9, "properties": {"report_policy": )"));
  imprint = answeredImprint(upload(makeEnvelope(samplePackage(), true, nthEnvelope(3))));
  // Still 8, the last file that parsed; the log records that the new one is not used.
  EXPECT_EQ(imprint.version(), 8);
  EXPECT_NE(collector().log().find("not used"), std::string::npos) << collector().log();
}

TEST_F(CollectorTest, AnEnvelopeTheDatabaseCannotTakeIsAnswered503AndNotAcknowledged) {
  // Another writer holds the database past the collector's wait for it.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(collector().databaseFile().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once and holds it, so the collector's insert
  // cannot get it.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto envelope = makeEnvelope(samplePackage(), true, nthEnvelope(1));
  auto refused = upload(envelope);
  // A 503 without a thrift answer carries no imprint, so the upload is not acknowledged.
  EXPECT_EQ(refused.status, 503) << bodyText(refused);
  EXPECT_NE(contentType(refused), "application/thrift");
  // Releasing the lock before the retry; the rollback leaves nothing written by this connection.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(count("envelopes"), 0);

  // The library sends it again later, and then it is stored.
  EXPECT_EQ(upload(envelope).status, 200) << collector().log();
  EXPECT_EQ(count("envelopes"), 1);
  EXPECT_EQ(count("events"), 4);
}

TEST_F(CollectorTest, HealthzAnswersOk) {
  auto answer = get("/healthz");
  EXPECT_EQ(answer.status, 200) << answer.error.value_or("");
  EXPECT_EQ(bodyText(answer), "ok\n");
}

TEST_F(CollectorTest, ARestartKeepsItsAuthorityAndItsEnvelopes) {
  testing_support::TempDir folder;
  // A data folder outside the fixture's, so both starts share it.
  auto data = folder.path() / "data";
  auto envelope = makeEnvelope(samplePackage(), true, nthEnvelope(1));
  testing_support::CollectorProcess::Options options;
  options.dataFolder = data;
  start(options);
  ASSERT_EQ(upload(envelope).status, 200);
  // Compared after the restart to show the authority file is reused, not made again.
  auto authority = platform::readWholeFile(collector().caFile());
  // stopCollector returns the exit status, and 0 is required.
  ASSERT_EQ(stopCollector(), 0) << collector().log();

  start(options);
  EXPECT_EQ(platform::readWholeFile(collector().caFile()), authority);
  // The envelope stored before the restart is still recognized: answered 200, and the count stays
  // 1.
  EXPECT_EQ(upload(envelope).status, 200) << collector().log();
  EXPECT_EQ(count("envelopes"), 1);
}

namespace {

// Whether a new connection to the port is refused, which it is once the server stopped listening.
bool refusesConnections(int port) {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Any connect failure counts as refused, not only a refusal proper.
  bool refused = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0;
  ::close(socket);
  return refused;
}

}  // namespace

TEST_F(CollectorTest, SigtermFinishesTheRequestInFlightThenExitsWithZero) {
  // The body is sent through httplib directly so its sending can be paused.
  platform::Bytes bytes = testing_support::envelopeBytes(makeEnvelope(samplePackage(), true, nthEnvelope(1)));
  std::string body(bytes.begin(), bytes.end());
  std::promise<void> bodyStarted, bodyMayEnd;
  std::future<void> mayEnd = bodyMayEnd.get_future();
  // Half the body goes out at once, the rest once the test allows it.
  auto pieces = [&](size_t offset, size_t, httplib::DataSink& sink) {
    if (offset == 0) {
      bodyStarted.set_value();
      return sink.write(body.data(), body.size() / 2);
    }
    mayEnd.wait();
    return sink.write(body.data() + offset, body.size() - offset);
  };
  // A client whose body can wait; the library's client sends a body whole.
  httplib::SSLClient client("127.0.0.1", collector().port());
  client.set_ca_cert_path(collector().caFile().c_str());
  client.enable_server_certificate_verification(true);
  client.set_keep_alive(true);
  httplib::Headers headers;
  for (const auto& [name, value] : libraryHeaders()) {
    // Content-Type is left out because Post's last argument sets it to ut/a.
    if (name != "Content-Type") headers.emplace(name, value);
  }
  // The connection is already serving (a request answered) when the upload on it begins.
  ASSERT_EQ(client.Get("/healthz")->status, 200);
  auto answer =
      std::async(std::launch::async, [&] { return client.Post("/unify_logs", headers, body.size(), pieces, "ut/a"); });
  bodyStarted.get_future().wait();

  // The signal arrives while the collector holds a half-received body.
  ASSERT_EQ(::kill(collector().pid(), SIGTERM), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls for up to 30 seconds until the listening socket closes, and only then releases the rest
  // of the body, so the answer must come after listening stopped.
  while (!refusesConnections(collector().port()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refusesConnections(collector().port())) << "still listening after SIGTERM";
  bodyMayEnd.set_value();

  httplib::Result finished = answer.get();
  ASSERT_TRUE(finished) << httplib::to_string(finished.error()) << collector().log();
  EXPECT_EQ(finished->status, 200) << finished->body << collector().log();
  EXPECT_EQ(finished->get_header_value("Content-Type"), "application/thrift");
  // Closes the client's kept-alive connection before waiting for the collector to exit.
  client.stop();
  EXPECT_EQ(stopCollector(), 0) << collector().log();
  EXPECT_EQ(count("envelopes"), 1);
  std::string log = collector().log();
  // The SIGTERM log line must precede the request's line, so the request finished after the
  // signal.
  EXPECT_LT(log.find("SIGTERM"), log.find("POST /unify_logs 200")) << log;
}
