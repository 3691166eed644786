#include "platform/foundation/sandbox.h"

#include <cstdlib>
#include <system_error>

#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

fs::path ensure(fs::path folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) logf(LogLevel::Error, "cannot create folder %s: %s", folder.c_str(), error.message().c_str());
  return folder;
}

}  // namespace

fs::path Sandbox::root() {
  if (const char* dir = std::getenv("PLATFORM_SANDBOX_ROOT"); dir && *dir) return dir;
  if (const char* dir = std::getenv("XDG_DATA_HOME"); dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local" / "share";
}

fs::path Sandbox::homeDirectory(const std::string& bundleIdentifier) { return ensure(root() / bundleIdentifier); }
fs::path Sandbox::homeDirectory() { return homeDirectory(Bundle::mainBundle().bundleIdentifier()); }
fs::path Sandbox::libraryDirectory() { return ensure(homeDirectory() / "Library"); }
fs::path Sandbox::cachesDirectory() { return ensure(homeDirectory() / "Library" / "Caches"); }
fs::path Sandbox::preferencesDirectory() { return ensure(homeDirectory() / "Library" / "Preferences"); }
fs::path Sandbox::documentsDirectory() { return ensure(homeDirectory() / "Documents"); }
fs::path Sandbox::temporaryDirectory() { return ensure(homeDirectory() / "tmp"); }

}  // namespace platform
