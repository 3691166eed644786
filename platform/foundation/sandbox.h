#pragma once
// Sandbox: the application's container, the desktop form of the phone's sandbox. Its root is
// $PLATFORM_SANDBOX_ROOT when set (tests point it at a temporary folder), else $XDG_DATA_HOME,
// else ~/.local/share; the container is "<root>/<bundle identifier>/" with Library/,
// Library/Caches/, Library/Preferences/, Documents/ and tmp/. Folders are made on first use,
// private to the user (0700) whatever the umask.

#include <filesystem>
#include <string>

namespace platform {

class Sandbox {
 public:
  static std::filesystem::path root();
  // The container of the main bundle's application, or of another one.
  static std::filesystem::path homeDirectory();
  static std::filesystem::path homeDirectory(const std::string& bundleIdentifier);

  static std::filesystem::path libraryDirectory();
  static std::filesystem::path cachesDirectory();
  static std::filesystem::path preferencesDirectory();
  static std::filesystem::path documentsDirectory();
  static std::filesystem::path temporaryDirectory();

  // Makes the container and its standard folders private (0700) when an earlier version or
  // another umask left them open to others.
  static void tightenContainer();
};

}  // namespace platform
