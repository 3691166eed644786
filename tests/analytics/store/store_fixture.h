#pragma once
// Record-store tests: a fresh library world with store objects on files of the test's own, a
// stand-in for the engine's running state, and raw SQLite access to look at the files.

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "analytics/store/lk_store_context.h"
#include "analytics/store/lk_ua_db.h"
#include "analytics/store/lk_uc_db.h"
#include "tests/analytics/library_fixture.h"

namespace store_testing {

class FakeContext : public larkspur::LKStoreContext {
 public:
  std::string currentSessionId() const override { return sessionId; }
  int64_t engineState() const override { return state; }
  double launchTime() const override { return launch; }
  platform::Value superProperties() const override { return super; }
  platform::Value presetProperties() const override { return preset; }

  std::string sessionId = "current-session";
  int64_t state = 0;
  double launch = 0;
  platform::Value super = platform::Value::object();
  platform::Value preset = platform::Value::object();
};

// Rows of a statement run on a separate raw connection, each column as text ("NULL" for null).
std::vector<std::vector<std::string>> rawRows(const std::filesystem::path& file, const std::string& sql);
void rawExec(const std::filesystem::path& file, const std::string& sql);

class StoreTest : public library_testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    context = std::make_shared<FakeContext>();
    larkspur::lkSetStoreContext(context);
  }
  void TearDown() override {
    larkspur::lkSetStoreContext(nullptr);
    LibraryTest::TearDown();
  }
  std::filesystem::path uaPath() const { return root() / "ua.db"; }
  std::filesystem::path ucPath() const { return root() / "uc.db"; }

  std::shared_ptr<FakeContext> context;
};

}  // namespace store_testing
