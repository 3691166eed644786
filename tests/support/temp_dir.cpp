/*
 * Scope-bound test state. TempDir makes a unique folder and removes it with its contents;
 * ScopedEnv sets a variable and afterwards restores or unsets it. TempSandbox combines the two and
 * resets the standard user defaults at both ends.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/foundation/user_defaults.h"

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "snipreel-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// dir_ is declared before env_, so the folder exists before the variable names it, and the
// variable is restored before the folder is removed.
TempSandbox::TempSandbox() : env_("PLATFORM_SANDBOX_ROOT", dir_.path().string()) {
  platform::UserDefaults::resetStandardUserDefaults();
}

TempSandbox::~TempSandbox() { platform::UserDefaults::resetStandardUserDefaults(); }

}  // namespace testing_support
