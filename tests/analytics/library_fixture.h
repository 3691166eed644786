#pragma once
// A fresh library world per test: a temporary sandbox holding the container, the defaults, the
// keychain and the pasteboards; an application bundle of a chosen identifier; and no field
// configuration in memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "analytics/common/lk_config_manager.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_open_udid.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_imprint.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"
#include "platform/security/keychain.h"
#include "tests/support/temp_dir.h"

namespace library_testing {

// Stores an imprint holding these keys and values as the server's last answer.
inline void storeImprint(const std::vector<std::pair<std::string, std::string>>& values) {
  larkspur::LKTDict<larkspur::LKTImprintValue> map;
  for (const auto& [key, value] : values) map[key] = larkspur::LKTImprintValue::initWithValue(value, 1, "g");
  larkspur::LKConfigureCache::setObject(
      platform::dataValue(larkspur::encodeRecord(larkspur::LKTImprint::initWithProperty(map, 1, "c"))), "lkImprint");
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { useApp("org.example.First"); }
  void TearDown() override { platform::Bundle::setMainBundlePath(sandbox_.root() / "none"); }

  // Switches the process to another application of the same user (same sandbox root).
  void useApp(const std::string& identifier) {
    auto folder = sandbox_.root() / ("bundle-" + identifier);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Info.json") << R"({"identifier":")" << identifier
                                        << R"(","shortVersion":"1.0","buildVersion":"7","displayName":"Example",)"
                                        << R"("name":"ExampleName","executable":"example"})";
    platform::Bundle::setMainBundlePath(folder);
    platform::UserDefaults::resetStandardUserDefaults();
    platform::Keychain::resetStandard();
    larkspur::LKOpenUDID::clearCache();
    larkspur::LKConfigManager::shareInstance().setServerConfig(platform::Value::object());
  }

  const std::filesystem::path& root() const { return sandbox_.root(); }

 private:
  testing_support::TempSandbox sandbox_;
};

}  // namespace library_testing
