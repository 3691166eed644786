#pragma once
// Test helpers: a temporary folder removed afterwards, and an environment variable set for the
// lifetime of a scope.

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary sandbox root for the duration of a test: the container, the defaults and the
// main bundle's facts all start fresh.
class TempSandbox {
 public:
  TempSandbox();
  ~TempSandbox();
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace testing_support
