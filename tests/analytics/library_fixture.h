#pragma once
// A fresh library world per test: a temporary sandbox holding the container, the defaults, the
// keychain and the pasteboards; an application bundle of a chosen identifier; and no field
// configuration in memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "analytics/common/lk_config_manager.h"
#include "analytics/common/lk_open_udid.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"
#include "platform/security/keychain.h"
#include "tests/support/temp_dir.h"

namespace library_testing {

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
