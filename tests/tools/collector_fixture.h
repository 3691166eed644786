#pragma once
// What the collector's tests share: a collector started for the test, requests to it through
// the library's own HTTP client (trusting the collector's authority), and reading its database.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analytics/wire/lk_envelope.h"
#include "platform/foundation/value.h"
#include "platform/net/http_client.h"
#include "tests/support/collector_process.h"
#include "tests/support/database_rows.h"

namespace collector_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The four headers of an upload by the library, with the given module codes.
Headers libraryHeaders(const std::string& codes = "a");

using testing_support::queryDatabase;
using testing_support::Rows;

// A package as the library packs one: two sessions' events, a game event, an ended session with
// its pages, and an error.
platform::Value samplePackage();

std::string bodyText(const platform::HttpResponse& response);

class CollectorTest : public ::testing::Test {
 protected:
  // Starts the collector with these options (the default ones unless a test calls it first).
  void start(testing_support::CollectorProcess::Options options = {});
  // Closes the client's connection first, so the collector need not wait for it to idle out.
  int stopCollector();

  testing_support::CollectorProcess& collector();

  platform::HttpResponse get(const std::string& path);
  // An empty header value leaves the header out, also one the client would add by itself.
  platform::HttpResponse post(const std::string& path, const std::string& body,
                              const Headers& headers = libraryHeaders());
  platform::HttpResponse upload(const larkspur::LKEnvelope& envelope, const std::string& path = "/unify_logs",
                                const Headers& headers = libraryHeaders());
  // The same on a client of the caller's own, for tests that upload from several threads at
  // once (start the collector first).
  platform::HttpResponse uploadWith(platform::HttpClient& client, const larkspur::LKEnvelope& envelope);
  Rows query(const std::string& sql) { return queryDatabase(collector().databaseFile(), sql); }
  int count(const std::string& table);

 private:
  platform::HttpResponse send(platform::HttpRequest request);

  std::unique_ptr<testing_support::CollectorProcess> collector_;
  std::unique_ptr<platform::HttpClient> client_;
};

}  // namespace collector_test
