/*
 * Maps the phone's sandbox folders onto a per-application container under a data root chosen from
 * the environment. Each folder accessor builds its path from homeDirectory and passes it through
 * ensure, which makes missing folders and narrows them to the owner. tightenContainer narrows
 * folders that already exist.
 */
#include "platform/foundation/sandbox.h"

#include <cstdlib>
#include <system_error>

#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// The application's container is private to the user whatever the umask: the folders made in
// it are 0700 (the root it lives in is the user's own and is left as it is).
fs::path ensure(fs::path folder) {
  std::error_code error;
  bool created = fs::create_directories(folder, error);
  // A failure is only logged and the path is still returned, so callers learn of it when they use
  // the folder.
  if (error) logf(LogLevel::Error, "cannot create folder %s: %s", folder.c_str(), error.message().c_str());
  if (created) {
    fs::path top = Sandbox::root();
    // Walks up from the folder to just below the root, so after making root/id/Library/Caches the
    // folders Caches, Library and id all become 0700, including any that already existed. The
    // parent_path test stops at the filesystem's top when the root is not an ancestor.
    for (fs::path at = folder; !at.empty() && at != top && at != at.parent_path(); at = at.parent_path()) {
      fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace, error);
    }
  }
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

void Sandbox::tightenContainer() {
  fs::path home = homeDirectory();
  std::error_code error;
  for (const fs::path& folder : {home, home / "Library", home / "Library" / "Caches", home / "Library" / "Preferences",
                                 home / "Documents", home / "tmp"}) {
    // Only folders that exist are narrowed; nothing is created here beyond the home that
    // homeDirectory itself ensures.
    if (fs::is_directory(folder, error))
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  }
}

}  // namespace platform
