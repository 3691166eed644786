/*
 * Backs CollectorTest. collector() starts the collector process on first use, with default options
 * unless start() ran earlier. get, post and upload share one HttpClient and go through send, which
 * prefixes the collector's URL and trusts its CA file. uploadWith uses a client the caller
 * supplies instead and needs the collector already started. The file also builds the library's
 * upload headers and a sample package whose contents the tests count rows against.
 */
#include "tests/tools/collector_fixture.h"

#include <stdexcept>

#include "tests/support/envelope_fixtures.h"

namespace collector_test {

using platform::Value;

Headers libraryHeaders(const std::string& codes) {
  // Content-Type and the Sdk header both carry the module codes, so callers can upload as other
  // modules by passing other codes.
  return {{"Msg-Type", "envelope/json"},
          {"Content-Type", "ut/" + codes},
          {"X-Larkspur-Sdk", codes + "/7.1.0 2.1/iOS/demo/Desktop/12 0123456789ABCDEF0123456789ABCDEF"},
          {"X-Larkspur-UTC", "1700000000123"}};
}

std::string bodyText(const platform::HttpResponse& response) {
  return std::string(response.body.begin(), response.body.end());
}

// Tests multiply this package's four events (three ekv, one gkv) and two pages by the number of
// envelopes stored.
Value samplePackage() {
  Value purchase{{"id", "purchase"}, {"purchase", "book"}, {"ts", 1700000000100}, {"pn", "shop"}, {"ds", 0}};
  Value search{{"id", "search"}, {"query", "lamps"}, {"results", 12}, {"ts", 1700000000200}, {"ds", 0}};
  Value cut{{"id", "cut"}, {"ts", 1700000100300}, {"du", 250}, {"ds", 0}};
  Value level{{"id", "level_up"}, {"level", 3}, {"ts", 1700000000400}};
  Value pages =
      Value::array({Value{{"page_name", "home"}, {"duration", 1500.0}, {"type", 1}, {"ts", 1700000000010.0}},
                    Value{{"page_name", "settings"}, {"duration", 700.0}, {"type", 0}, {"ts", 1700000001600.0}}});
  Value session{{"start_time", 1700000000000}, {"end_time", 1700000060000},
                {"id", "session-A"},           {"pages", pages},
                {"duration", 60000},           {"$page_num", 2}};
  return Value{
      {"header", Value{{"appkey", "appkey-1"}, {"app_version", "2.1"}, {"sdk_version", "7.1.0"}, {"pro_ver", "1.0.0"}}},
      {"analytics",
       Value{{"error",
              Value::array({Value{{"context", "boom\n(\n\tframe 1\n)"}, {"ts", 1700000000500}, {"error_source", 1}}})},
             {"ekv", Value::array({Value{{"session-A", Value::array({purchase, search})}},
                                   Value{{"session-B", Value::array({cut})}}})},
             {"gkv", Value::array({Value{{"session-A", Value::array({level})}}})},
             {"sessions", Value::array({session})}}}};
}

void CollectorTest::start(testing_support::CollectorProcess::Options options) {
  // The old client is dropped before the old collector is replaced, so its connection closes
  // before that process is destroyed.
  client_.reset();
  collector_ = std::make_unique<testing_support::CollectorProcess>(std::move(options));
  client_ = std::make_unique<platform::HttpClient>();
}

int CollectorTest::stopCollector() {
  client_.reset();
  return collector().stop();
}

testing_support::CollectorProcess& CollectorTest::collector() {
  // Starts the collector lazily, so a test that never calls start() gets the default options.
  if (!collector_) start();
  return *collector_;
}

platform::HttpResponse CollectorTest::send(platform::HttpRequest request) {
  // request.url holds only a path on entry and becomes absolute here.
  request.url = collector().url() + request.url;
  request.extraCAFile = collector().caFile().string();
  // Recreates the client after stopCollector or start has dropped it.
  if (!client_) client_ = std::make_unique<platform::HttpClient>();
  return client_->send(request);
}

platform::HttpResponse CollectorTest::get(const std::string& path) {
  platform::HttpRequest request;
  request.url = path;
  return send(std::move(request));
}

platform::HttpResponse CollectorTest::post(const std::string& path, const std::string& body, const Headers& headers) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = path;
  request.headers = headers;
  request.body.assign(body.begin(), body.end());
  return send(std::move(request));
}

platform::HttpResponse CollectorTest::uploadWith(platform::HttpClient& client, const larkspur::LKEnvelope& envelope) {
  platform::Bytes bytes = testing_support::envelopeBytes(envelope);
  platform::HttpRequest request;
  request.method = "POST";
  // Reads collector_ directly instead of calling collector(), so several threads never race to
  // start a collector.
  request.url = collector_->url() + "/unify_logs";
  request.extraCAFile = collector_->caFile().string();
  request.headers = libraryHeaders();
  request.body = std::move(bytes);
  return client.send(request);
}

platform::HttpResponse CollectorTest::upload(const larkspur::LKEnvelope& envelope, const std::string& path,
                                             const Headers& headers) {
  platform::Bytes bytes = testing_support::envelopeBytes(envelope);
  return post(path, std::string(bytes.begin(), bytes.end()), headers);
}

// count(*) yields one row with one cell, which is parsed as the number.
int CollectorTest::count(const std::string& table) { return std::stoi(query("SELECT count(*) FROM " + table)[0][0]); }

}  // namespace collector_test
