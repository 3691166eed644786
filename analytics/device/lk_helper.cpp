/*
 * Static helpers used across the library: version strings, application state, the overseas rule,
 * paths in the private folder, list joining, byte checks, UTF-8 trimming and the version history.
 * preVersions and isCheckVersion share the "dplusDevice" setting, and preVersions reads it before
 * overwriting it.
 */
#include "analytics/device/lk_helper.h"

#include <cstdio>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_imprint_property.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "platform/device/device.h"
#include "platform/foundation/clock.h"
#include "platform/runtime/class_registry.h"
#include "platform/ui/application.h"

namespace larkspur {

using platform::Value;

namespace {

// Characters of a UTF-8 text (lead bytes).
size_t characterCount(const std::string& text) {
  size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and every other byte starts a character, so "héllo"
  // (6 bytes) counts 5.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The first `characters` characters of a UTF-8 text.
std::string firstCharacters(const std::string& text, size_t characters) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts at the lead byte of character number characters+1, so no character is split; a text
      // with fewer characters is returned whole.
      if (seen == characters) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

std::string storedText(const Value& dict, const char* key) { return platform::stringAt(dict, key).value_or(""); }

}  // namespace

std::string LKHelper::sdkVersionString() {
  std::string version = kLKSdkVersion;
  if (platform::ClassRegistry::shared().classExists("StatlyGameAnalytics")) version += "+G";
  return version;
}

std::string LKHelper::appVersionString() { return LKUtils::appShortVersionString(); }

int64_t LKHelper::UTCTimeIntervalMS() { return LKUtils::UTCIntervalMS(); }

int LKHelper::getAppState() {
  switch (platform::Application::shared().state()) {
    case platform::ApplicationState::Active:
      return 1;
    case platform::ApplicationState::Inactive:
      return 2;
    case platform::ApplicationState::Background:
      return 3;
  }
  return 0;
}

bool LKHelper::checkIsOverseas() {
  auto country = imprintProperty("country");
  // The imprint's country wins, and only without it does the device decide.
  if (!country) return isOverSeas();
  return *country != "cn";
}

bool LKHelper::isOverSeas() {
  std::string mcc = LKUtils::mccString();
  // Mobile country codes 460 and 461 count as domestic; without a code, the locale's country
  // decides.
  if (!mcc.empty()) return mcc != "460" && mcc != "461";
  return platform::Device::localeCountryCode() != "CN";
}

std::filesystem::path LKHelper::dplusSuperFilePath() { return LKFileUtility::privateFolder() / "dplusSuper.plist"; }
std::filesystem::path LKHelper::dplusPreFilePath() { return LKFileUtility::privateFolder() / "dplusPre.plist"; }
std::filesystem::path LKHelper::dplusEventsPath() { return LKFileUtility::privateFolder() / "dplusEvents.plist"; }

std::string LKHelper::arrayToAgStr(const Value& list) {
  std::string joined;
  bool first = true;
  if (!list.is_array()) return joined;
  for (const auto& item : list) {
    // Non-text and empty items are skipped without adding a separator, so ["a", "", 3, "b"] joins
    // to "a!b".
    if (!item.is_string() || item.get<std::string>().empty()) continue;
    if (!first) joined += "!";
    joined += item.get<std::string>();
    first = false;
  }
  return joined;
}

bool LKHelper::checkU48Character(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    // Every byte must be above 47: "a.b" fails on the '.', while all bytes of multi-byte
    // characters pass.
    if (c <= 47) return false;
  }
  return true;
}

std::string LKHelper::trimUTF8String(const std::string& text, int64_t byteLimit) {
  if (byteLimit <= 0) return "";
  std::string result = text;
  // For "héllo" with byteLimit 4: 5 characters, 6 bytes, keep = 4*5/6-1 = 2, giving "hé" (3
  // bytes), which fits and ends the loop.
  while (result.size() > static_cast<size_t>(byteLimit)) {
    size_t characters = characterCount(result);
    // Scale the character count by the byte ratio, minus one, and try again until it fits.
    int64_t keep = byteLimit * static_cast<int64_t>(characters) / static_cast<int64_t>(result.size()) - 1;
    // A limit too small for even one character answers an empty text.
    if (keep <= 0) return "";
    result = firstCharacters(result, static_cast<size_t>(keep));
  }
  return result;
}

bool LKHelper::isCheckVersion(const std::string& currentVersion) {
  return storedText(LKConfigureCache::objectWithKey("dplusDevice"), "app_version") != currentVersion;
}

Value LKHelper::preVersions(const std::string& currentVersion) {
  Value stored = LKConfigureCache::objectWithKey("dplusDevice");
  std::string previous = storedText(stored, "$pr_ve");
  std::string updated = storedText(stored, "$ud_da");
  if (isCheckVersion(currentVersion)) {
    std::string storedVersion = storedText(stored, "app_version");
    // A device with no recorded version reports "0" as its previous one.
    previous = storedVersion.empty() ? "0" : storedVersion;
    // The update time comes from a record kept per version when one exists; otherwise it is now,
    // in seconds, as "%f" text.
    auto known = platform::stringAt(LKConfigureCache::objectWithKey("lkaupdateVersion"), currentVersion);
    if (known) {
      updated = *known;
    } else {
      char text[64];
      std::snprintf(text, sizeof(text), "%f", platform::Clock::secondsSince1970());
      updated = text;
    }
  }
  // Storing the current version makes later calls with the same version keep the stored previous
  // version and update time.
  LKConfigureCache::setObject(Value{{"app_version", currentVersion}, {"$pr_ve", previous}, {"$ud_da", updated}},
                              "dplusDevice");
  return Value{{"$pr_ve", previous}, {"$ud_da", updated}};
}

}  // namespace larkspur
