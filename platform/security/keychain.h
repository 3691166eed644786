#pragma once
// Keychain: generic-password items (service + account -> data) kept outside the application's
// container, so they outlive a reinstall, in a file only the user can read (mode 0600):
// "<sandbox root>/.keychains/<bundle identifier>.keychain". Thread-safe; every change is
// written through atomically. A damaged file is moved aside and logged; the keychain then starts
// empty.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace platform {

class Keychain {
 public:
  explicit Keychain(std::filesystem::path file);

  // The keychain of the main bundle's application (created on first use).
  static Keychain& standard();
  static void resetStandard();  // tests that move the sandbox

  // False when an item with that service and account already exists, or the write failed.
  bool addGenericPassword(const std::string& service, const std::string& account, const Bytes& data,
                          const std::string& accessibility = "afterFirstUnlock");
  // False when there was no such item.
  bool deleteGenericPassword(const std::string& service, const std::string& account);
  std::optional<Bytes> genericPassword(const std::string& service, const std::string& account) const;

 private:
  void load();
  bool save();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Value items_;  // array of {"service", "account", "data", "accessibility"}
};

}  // namespace platform
