#pragma once
// What the collector's tests share: a collector started for the test, a client that trusts its
// authority, and reading its database.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analytics/wire/lk_envelope.h"
#include "platform/foundation/value.h"
#include "tests/support/collector_process.h"
#include "tests/tools/https_client.h"

namespace collector_test {

// The rows a query answers, each value as text ("NULL" for a null).
using Rows = std::vector<std::vector<std::string>>;
Rows queryDatabase(const std::filesystem::path& file, const std::string& sql);

// A package as the library packs one: two sessions' events, a game event, an ended session with
// its pages, and an error.
platform::Value samplePackage();

class CollectorTest : public ::testing::Test {
 protected:
  // Starts the collector with these options (the default ones unless a test calls it first).
  void start(testing_support::CollectorProcess::Options options = {});

  // Closes the client's connection first, so the collector need not wait for it to idle out.
  int stopCollector();

  testing_support::CollectorProcess& collector();
  HttpsClient& client();

  HttpsAnswer upload(const larkspur::LKEnvelope& envelope, const std::string& path = "/unify_logs",
                     const Headers& headers = libraryHeaders());
  Rows query(const std::string& sql) { return queryDatabase(collector().databaseFile(), sql); }
  int count(const std::string& table);

 private:
  std::unique_ptr<testing_support::CollectorProcess> collector_;
  std::unique_ptr<HttpsClient> client_;
};

}  // namespace collector_test
