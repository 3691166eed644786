#pragma once
// Bundle: a program's facts and resources. A bundle is a folder holding "Info.json" (identifier,
// shortVersion, buildVersion, displayName, name, executable, developmentRegion), resource files,
// and string tables at "strings/<language>/<Table>.json" (one JSON object of key -> text).
//
// The main bundle is found, in order, at $PLATFORM_BUNDLE_DIR, "<exe>.resources" beside the
// executable, or "../share/<exe>" from it; a program without one gets an empty bundle whose
// identifier and name are the executable's name.
//
// Threads: any thread. String tables are loaded once, on first use, under the bundle's lock; the
// main bundle is found and replaced (tests) under a process-wide one. Nothing is called out.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

class Bundle {
 public:
  explicit Bundle(std::filesystem::path folder);

  static Bundle& mainBundle();
  // Points the main bundle at another folder (programs that embed one, tests).
  static void setMainBundlePath(const std::filesystem::path& folder);

  const std::filesystem::path& bundlePath() const { return folder_; }
  const Value& infoDictionary() const { return info_; }
  Value objectForInfoDictionaryKey(const std::string& key) const;

  std::string bundleIdentifier() const;
  std::string shortVersion() const;
  std::string buildVersion() const;
  std::string displayName() const;
  std::string name() const;
  std::string executable() const;
  std::string developmentRegion() const;

  // The resource "<name>.<type>" (type may be empty; a file or a folder such as a nested bundle):
  // first in the folder of each preferred language, then at the top of the bundle. Nothing when
  // absent.
  std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type) const;

  // The text for `key` in `table` ("Localizable" when empty) of the first preferred language that
  // has it; otherwise `value` when it is not empty; otherwise the key itself.
  std::string localizedString(const std::string& key, const std::string& value = "",
                              const std::string& table = "") const;

  // Languages with a strings folder in this bundle.
  std::vector<std::string> localizations() const;

  // The user's languages, most wanted first ("de-DE", "de", ...), from LANGUAGE, LC_ALL,
  // LC_MESSAGES and LANG; tests may set them (an empty list goes back to the environment).
  static std::vector<std::string> preferredLanguages();
  static void setPreferredLanguages(std::vector<std::string> languages);

 private:
  std::string infoString(const char* key) const;
  std::vector<std::string> lookupLanguages() const;
  const Value& table(const std::string& language, const std::string& name) const;

  std::filesystem::path folder_;
  Value info_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Value> tables_;
};

}  // namespace platform
