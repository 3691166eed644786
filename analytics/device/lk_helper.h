#pragma once
// LKHelper: small shared helpers: the library version, application state, overseas rule, the
// super-property file paths, list joining, text checks and trimming, and the version history
// that marks an application update.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace larkspur {

class LKHelper {
 public:
  static std::string sdkVersionString();  // "7.1.0", "+G" appended with the game add-on
  static std::string appVersionString();
  static int64_t UTCTimeIntervalMS();
  static bool isDebugging() { return false; }
  static int getAppState();  // 1 active, 2 inactive, 3 background
  static bool checkIsOverseas();
  static bool isOverSeas();
  static std::filesystem::path dplusSuperFilePath();
  static std::filesystem::path dplusPreFilePath();
  static std::filesystem::path dplusEventsPath();
  static std::string arrayToAgStr(const platform::Value& list);
  static bool checkU48Character(const std::string& text);
  static std::string trimUTF8String(const std::string& text, int64_t byteLimit);
  // Records the current version; answers {"$pr_ve", "$ud_da"}.
  static platform::Value preVersions(const std::string& currentVersion);
  static bool isCheckVersion(const std::string& currentVersion);
};

}  // namespace larkspur
