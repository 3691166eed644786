// The collector's HTTP reading as a careless or hostile client meets it: malformed heads, bodies
// beyond the limit in every framing, trickled requests, too many connections from one address.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/envelope_fixtures.h"
#include "tests/tools/collector_fixture.h"
#include "tests/tools/raw_connection.h"

using namespace collector_test;
using testing_support::makeEnvelope;
using testing_support::nthEnvelope;

namespace {

// The limit passed to the collector as --max-body in the first test, and the bound the chunk loop
// in malformedRequests must pass so that the chunks together exceed it.
constexpr size_t kBodyLimit = 65536;

// Builds a request head that ends with the blank line, so the caller appends any body right after
// it; every header in headers must already end in CRLF, because this adds no separator.
std::string head(const std::string& firstLine, const std::string& headers) {
  return firstLine + "\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// Puts the library's headers ahead of the case's own, so each malformed upload fails only for the
// header or body the case adds.
std::string uploadHead(const std::string& headers) {
  std::string library;
  for (const auto& [name, value] : libraryHeaders()) library += name + ": " + value + "\r\n";
  return head("POST /unify_logs HTTP/1.1", library + headers);
}

// Lowercase hexadecimal with no prefix, as a chunk-size line needs; for example 16384 gives "4000"
// and 1 << 20 gives "100000".
std::string hexSize(size_t size) {
  char text[32];
  std::snprintf(text, sizeof(text), "%zx", size);
  return text;
}

// The reason is a substring expected both in the answer's text and in the collector's log.
struct RawCase {
  const char* name;
  std::string request;
  int status;
  const char* reason;
};

std::vector<RawCase> malformedRequests() {
  // Each chunk is 16384 bytes and the loop runs for sent = 0, 16384, 32768, 49152 and 65536, so it
  // builds five chunks, 81920 bytes in all: each is under the limit, but together they pass it.
  std::string chunk(16 * 1024, 'x');
  std::string chunks;
  for (size_t sent = 0; sent <= kBodyLimit; sent += chunk.size())
    chunks += hexSize(chunk.size()) + "\r\n" + chunk + "\r\n";
  // Some cases stop right after the head and others send only the start of a body, so the
  // collector must answer before the request is complete.
  return {
      // Refused from the head alone: the body is never sent.
      {"Content-Length beyond the limit", uploadHead("Content-Length: 65537\r\n"), 413, "larger than 65536 bytes"},
      {"one chunk beyond the limit", uploadHead("Transfer-Encoding: chunked\r\n") + "10001\r\n", 413,
       "larger than 65536 bytes"},
      {"chunks beyond the limit together", uploadHead("Transfer-Encoding: chunked\r\n") + chunks, 413,
       "larger than 65536 bytes"},
      {"chunk size overflowing", uploadHead("Transfer-Encoding: chunked\r\n") + "FFFFFFFFFFFFFFFFFFFF\r\n", 400,
       "not a hexadecimal number"},
      {"chunk size not hexadecimal", uploadHead("Transfer-Encoding: chunked\r\n") + "zz\r\n", 400,
       "not a hexadecimal number"},
      {"chunk longer than its size", uploadHead("Transfer-Encoding: chunked\r\n") + "2\r\nabc\r\n0\r\n\r\n", 400,
       "longer than its size"},
      {"other transfer coding", uploadHead("Transfer-Encoding: gzip, chunked\r\n"), 501, "is not supported"},
      {"both framings", uploadHead("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"), 400,
       "both Transfer-Encoding and Content-Length"},
      {"length not a number", uploadHead("Content-Length: 12a\r\n"), 400, "not a number of bytes"},
      {"lengths that differ", uploadHead("Content-Length: 5\r\nContent-Length: 6\r\n"), 400, "not a number of bytes"},
      {"folded header", uploadHead("X-Note: a\r\n  b\r\n"), 400, "folded"},
      {"header without a colon", uploadHead("Broken header\r\n"), 400, "not NAME: VALUE"},
      {"head beyond its limit", uploadHead("X-Padding: " + std::string(17 * 1024, 'p') + "\r\n"), 431,
       "request head is larger than"},
      {"unknown expectation", uploadHead("Content-Length: 5\r\nExpect: 200-ok\r\n"), 417, "not supported"},
      {"HTTP/2.0", head("GET /healthz HTTP/2.0", ""), 505, "not served"},
      {"not a request line", "hello there\r\n\r\n", 400, "request line"},
      {"target not a path", head("GET healthz HTTP/1.1", ""), 400, "request line"},
  };
}

}  // namespace

// Each case gets its own connection, because every refusal is expected to end with Connection:
// close.
TEST_F(CollectorTest, RefusesMalformedRequestsAndBodiesBeyondTheLimitInEveryFraming) {
  testing_support::CollectorProcess::Options options;
  options.arguments = {"--max-body", std::to_string(kBodyLimit)};
  start(options);
  for (const auto& bad : malformedRequests()) {
    RawConnection connection(collector().port(), true);
    connection.send(bad.request);
    std::string answer = connection.readUntilClosed(20);
    EXPECT_EQ(statusOf(answer), bad.status) << bad.name << ": " << answer.substr(0, 200);
    EXPECT_NE(answer.find(bad.reason), std::string::npos) << bad.name << ": " << answer.substr(0, 200);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << bad.name;
    EXPECT_TRUE(collector().logShows(bad.reason)) << bad.name;
  }

  // A large chunked body is refused while it is still being sent: the client never gets to
  // send its 100 MB.
  RawConnection connection(collector().port(), true);
  // Only the head goes out first; the body then follows one 1 MiB chunk at a time.
  connection.send(uploadHead("Transfer-Encoding: chunked\r\n"));
  std::string megabyte = hexSize(1 << 20) + "\r\n" + std::string(1 << 20, 'x') + "\r\n";
  size_t sent = 0;
  while (sent < 100 && connection.send(megabyte)) ++sent;
  // The loop ends early once send fails, which happens after the collector has answered and closed
  // the connection, so fewer than 100 chunks get out.
  EXPECT_LT(sent, 100u);
  EXPECT_EQ(count("envelopes"), 0);

  // A normal upload after all the refusals shows that the collector kept serving and that none of
  // the refused bodies were stored.
  auto answer = upload(makeEnvelope(samplePackage(), true, nthEnvelope(1)));
  EXPECT_EQ(answer.status, 200) << bodyText(answer) << collector().log();
}

TEST_F(CollectorTest, TakesAChunkedUploadAndStoresItsHeadersExactlyAsSent) {
  platform::Bytes bytes = testing_support::envelopeBytes(makeEnvelope(samplePackage(), true, nthEnvelope(1)));
  std::string body(bytes.begin(), bytes.end());
  // Percent signs, an encoded slash and a plus are the client's own text, not an encoding.
  const std::string sdk = "a/7.1.0 Larkspur%20Demo%2F2/iOS+x 0123456789ABCDEF";
  std::string request =
      "POST /unify_logs HTTP/1.1\r\nHost: 127.0.0.1\r\nMsg-Type: envelope/json\r\n"
      "Content-Type: ut/a\r\nX-Larkspur-UTC: 1700000000123\r\nX-Larkspur-Sdk: " +
      sdk + "\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n";
  RawConnection connection(collector().port(), true);
  connection.send(request);
  // With Expect: 100-continue the client waits for the interim 100 answer before it sends any of
  // the body.
  EXPECT_EQ(statusOf(connection.readAnswer(20)), 100);
  // Splitting the body into two chunks checks that they are joined; a 1001-byte body, for example,
  // goes as 500 bytes and then 501.
  size_t half = body.size() / 2;
  // The chunk extension after the semicolon must be skipped, not read as part of the size.
  connection.send(hexSize(half) + ";note=ignored\r\n" + body.substr(0, half) + "\r\n");
  // The zero-size chunk ends the body, and the trailer after it must be read and passed over
  // before the answer is sent.
  connection.send(hexSize(body.size() - half) + "\r\n" + body.substr(half) + "\r\n0\r\nX-Trailer: t\r\n\r\n");
  std::string answer = connection.readAnswer(20);
  EXPECT_EQ(statusOf(answer), 200) << answer.substr(0, 300) << collector().log();
  // The stored sdk text must match the header byte for byte.
  EXPECT_EQ(query("SELECT sdk FROM envelopes"), (Rows{{sdk}}));
  EXPECT_EQ(count("events"), 4);

  // Two requests in one write are answered in turn on the same connection.
  connection.send(head("GET /healthz HTTP/1.1", "") + head("GET /nowhere HTTP/1.1", "Connection: close\r\n"));
  // The second request asks for Connection: close, so the connection closes after both answers and
  // readUntilClosed returns them together: 200 for /healthz, then 404 for the unknown path.
  std::string both = connection.readUntilClosed(20);
  EXPECT_EQ(statusOf(both), 200) << both;
  EXPECT_NE(both.find("HTTP/1.1 404"), std::string::npos) << both;
}

TEST_F(CollectorTest, SlowClientsHoldOnlyTheirOwnConnections) {
  testing_support::CollectorProcess::Options options;
  // A two-second read timeout keeps the wait for the 408 answers short.
  options.arguments = {"--read-timeout", "2"};
  start(options);
  // More stalled clients than a fixed pool of workers would have; each has begun a request.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 24; ++i) {
    slow.push_back(std::make_unique<RawConnection>(collector().port(), true));
    // Odd-numbered clients stop partway through the head; even-numbered ones send a full head that
    // announces 900 bytes and then only two of them.
    slow.back()->send(i % 2 ? "POST /unify_logs HTTP/1.1\r\nHost: 127" : uploadHead("Content-Length: 900\r\n") + "ab");
  }
  // This connection sends nothing at all, so no request is ever begun on it.
  RawConnection silent(collector().port(), true);

  // These two requests must be answered while all 25 stalled connections are still open.
  auto answer = upload(makeEnvelope(samplePackage(), true, nthEnvelope(1)));
  EXPECT_EQ(answer.status, 200) << bodyText(answer) << collector().log();
  EXPECT_EQ(get("/healthz").status, 200);

  // Each stalled request is answered 408 once its time is up, and its connection closed.
  for (auto& connection : slow) {
    std::string refused = connection->readUntilClosed(20);
    EXPECT_EQ(statusOf(refused), 408) << refused;
  }
  // The silent connection is expected only to be closed, not to get a 408.
  EXPECT_TRUE(silent.closedWithin(20));
  // None of the stalled uploads was stored; the only envelope is the one from the normal upload.
  EXPECT_EQ(count("envelopes"), 1);
}

TEST_F(CollectorTest, BoundsTheConnectionsOneAddressHolds) {
  testing_support::CollectorProcess::Options options;
  options.arguments = {"--connections-per-address", "3"};
  start(options);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawConnection>(collector().port(), true));
  // The fourth connection is expected to fail in the RawConnection constructor, which throws
  // std::runtime_error.
  EXPECT_THROW(RawConnection(collector().port(), true), std::runtime_error);
  EXPECT_TRUE(collector().logShows("connection refused: 3 open from this address"));

  // A connection that ends makes room for another.
  held.pop_back();
  std::unique_ptr<RawConnection> again;
  // The collector may notice the closed connection a little later, so new connections are tried
  // every 20 ms for up to ten seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!again && std::chrono::steady_clock::now() < deadline) {
    try {
      again = std::make_unique<RawConnection>(collector().port(), true);
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_TRUE(again);
  again->send(head("GET /healthz HTTP/1.1", ""));
  EXPECT_EQ(statusOf(again->readAnswer(20)), 200);
}

// A POST to a path other than /unify_logs is stored with its path, unless the target is too long.
TEST_F(CollectorTest, APostToAnyOtherPathIsAChannelSendStoredWithItsPath) {
  platform::Bytes bytes = testing_support::envelopeBytes(makeEnvelope(samplePackage(), true, nthEnvelope(1)));
  std::string body(bytes.begin(), bytes.end());
  std::string library;
  for (const auto& [name, value] : libraryHeaders()) library += name + ": " + value + "\r\n";
  // Each post has its own connection and asks for Connection: close, so readUntilClosed returns
  // once the single answer is complete.
  auto post = [&](const std::string& path) {
    RawConnection connection(collector().port(), true);
    connection.send(head("POST " + path + " HTTP/1.1",
                         library + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n") +
                    body);
    return statusOf(connection.readUntilClosed(20));
  };
  // The target is a slash plus 1100 characters, 1101 in all, and it is refused with 414.
  EXPECT_EQ(post("/" + std::string(1100, 'p')), 414);
  EXPECT_EQ(post("/lkpx_oplus_lbs"), 200) << collector().log();
  // Only the second post was stored; the refused one left no envelope.
  EXPECT_EQ(query("SELECT path FROM envelopes"), (Rows{{"/lkpx_oplus_lbs"}}));
  EXPECT_EQ(count("events"), 4);
}
