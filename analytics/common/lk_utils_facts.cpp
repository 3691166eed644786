// LKUtils: facts about the device, the application and the network.

#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>

#include "analytics/common/lk_collection_hosts.h"
#include "analytics/common/lk_config_manager.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_open_udid.h"
#include "analytics/common/lk_utils.h"
#include "platform/device/device.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/no_destructor.h"
#include "platform/runtime/class_registry.h"

namespace larkspur {
namespace {

using platform::Device;

// Counts the live UngatedFacts objects on this thread, so nested guards keep facts ungated until
// the outermost one is destroyed.
thread_local int t_ungated = 0;

bool fieldOn(const char* field) { return t_ungated > 0 || LKConfigManager::isValidField(field); }

// The fact is computed only when its field is on; a switched-off field gives the empty text
// without touching the device.
std::string gated(const char* field, const std::function<std::string()>& fact) { return fieldOn(field) ? fact() : ""; }

std::mutex& cacheMutex() {
  static std::mutex mutex;
  return mutex;
}
// The identifier is computed once per process and then reused under the mutex; the empty text
// means it has not been computed yet.
std::string& deviceIdCache() {
  static platform::NoDestructor<std::string> cache;
  return *cache;
}

// The vendor part of a bundle identifier: everything before its last dot.
std::string vendorOf(const std::string& identifier) {
  // For example, "com.example.app" gives "com.example", and an identifier without a dot is
  // returned whole.
  auto dot = identifier.rfind('.');
  return dot == std::string::npos ? identifier : identifier.substr(0, dot);
}

}  // namespace

LKUtils::UngatedFacts::UngatedFacts() { ++t_ungated; }
LKUtils::UngatedFacts::~UngatedFacts() { --t_ungated; }

// Not gated: the appkey is always read from the configure cache.
std::string LKUtils::appkey() { return platform::stringOf(LKConfigureCache::objectWithKey("appkey")).value_or(""); }

std::string LKUtils::osString() {
  return gated("header_os", [] { return std::string("iOS"); });
}

std::string LKUtils::osVersionString() {
  return gated("header_os_version", [] { return Device::systemVersion(); });
}

std::string LKUtils::countryString() {
  return gated("header_country", [] { return Device::localeCountryCode(); });
}

std::string LKUtils::languageString() {
  return gated("header_language", [] {
    auto languages = platform::Bundle::preferredLanguages();
    return languages.empty() ? std::string("en") : languages.front();
  });
}

int64_t LKUtils::timezone() {
  if (!fieldOn("header_timezone")) return 8;
  // For example, +19800 s (+5:30) gives 5 and −12600 s (−3:30) gives −3.
  return Device::secondsFromGMT() / 3600;  // integer division truncates toward zero
}

std::string LKUtils::timezoneString() { return std::to_string(timezone()); }

std::string LKUtils::dateString() {
  // Not gated; the date is in the device's local time zone.
  time_t now = static_cast<time_t>(platform::Clock::secondsSince1970());
  tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
  return text;
}

std::string LKUtils::deviceToken() {
  auto token = platform::bytesOf(LKConfigureCache::objectWithKey("kLKMessageUserDefaultKeyForDeviceToken"));
  if (!token || token->empty()) return "";
  // A token shorter than 32 bytes is logged and dropped. A valid one is sent as the hex of its
  // first 32 bytes, which is 64 characters.
  if (token->size() < 32) {
    LK_LOG(kLKLogFlagError, "common_deviceToken_error1", static_cast<int64_t>(token->size()));
    return "";
  }
  return bytesToHexString(*token, 32);
}

std::string LKUtils::utdid() {
  return gated("header_utdid", [] {
    auto answer = platform::ClassRegistry::shared().call("UTDevice", "utdid");
    return answer ? platform::stringOf(*answer).value_or("") : std::string();
  });
}

std::string LKUtils::openUDIDString() {
  if (!fieldOn("header_oid")) return "";
  std::lock_guard lock(cacheMutex());
  auto& cache = deviceIdCache();
  // The lookup order is the in-memory cache, then "lkOidStr" in the configure cache, then
  // LKOpenUDID. The result is persisted so that later processes reuse it.
  if (cache.empty()) {
    auto stored = platform::stringOf(LKConfigureCache::objectWithKey("lkOidStr"));
    if (stored && !stored->empty()) {
      cache = *stored;
    } else {
      std::string value = LKOpenUDID::value();
      // An empty result is not cached, so the next call tries again.
      if (!value.empty()) {
        LKConfigureCache::setObject(value, "lkOidStr");
        cache = value;
      }
    }
  }
  return cache;
}

// No advertising identifier exists on this platform.
std::string LKUtils::idfa() { return ""; }

std::string LKUtils::idfv() {
  return gated("header_idfv",
               [] { return Device::identifierForVendor(vendorOf(platform::Bundle::mainBundle().bundleIdentifier())); });
}

std::string LKUtils::deviceMacAddressString() {
  // A fixed placeholder address is returned whenever the field is on.
  return gated("header_mc", [] { return std::string("02:00:00:00:00:00"); });
}

std::string LKUtils::deviceModelString() {
  return gated("header_device_model", [] { return Device::machineModel(); });
}

std::string LKUtils::resolutionString() {
  return gated("header_resolution", [] {
    auto screen = Device::mainScreen();
    // A scale of zero or below counts as 1. The output is height then width in pixels, truncated;
    // 390×844 points at scale 3 gives "2532*1170".
    double scale = screen.scale > 0 ? screen.scale : 1.0;
    char text[64];
    std::snprintf(text, sizeof(text), "%d*%d", static_cast<int>(screen.heightPoints * scale),
                  static_cast<int>(screen.widthPoints * scale));
    return std::string(text);
  });
}

// A process with root privileges is this platform's counterpart of a jailbroken phone.
bool LKUtils::isDeviceJailBreak() {
  if (!fieldOn("header_is_jailbroken")) return false;
  // The effective user id is read once per process, but the field gate is checked on every call.
  static const bool rooted = ::geteuid() == 0;
  return rooted;
}

std::string LKUtils::deviceJailBreakString() { return isDeviceJailBreak() ? "YES" : "NO"; }

bool LKUtils::isPad() { return Device::mainScreen().idiom == 1; }

Value LKUtils::batteryInfo() {
  if (!fieldOn("inner_by")) return Value::object();
  auto battery = Device::battery();
  // A level of 0.456 gives "le" 46. "ts" is the current UTC time in milliseconds.
  return Value{
      {"le", static_cast<int64_t>(std::lround(battery.level * 100))}, {"st", battery.state}, {"ts", UTCIntervalMS()}};
}

int32_t LKUtils::accessStatus() {
  bool wifi = false, cellular = false, loopback = false;
  for (const auto& address : Device::interfaceAddresses()) {
    // Interfaces that are down are ignored.
    if (!address.up) continue;
    if (address.role == platform::InterfaceRole::Loopback) {
      loopback = true;
      continue;
    }
    wifi = wifi || address.phoneName == "en0";
    cellular = cellular || address.phoneName == "pdp_ip0";
  }
  // A collection host on this machine needs no network but the loopback one.
  if (!wifi && !cellular && loopback && LKCollectionHosts::current().onLoopback()) return 1;
  return wifi ? 1 : cellular ? 2 : 0;
}

std::string LKUtils::accessString() {
  return gated("header_access", [] {
    switch (accessStatus()) {
      case 1:
        return std::string("WiFi");
      case 2:
        return std::string("CellNetwork");
      default:
        return std::string();
    }
  });
}

// No telephony service exists here: the radio technology is unknown and the carrier facts empty.
std::string LKUtils::accessSubType() {
  return gated("header_access_subtype", [] { return std::string("unknown"); });
}
std::string LKUtils::carrierString() { return ""; }
std::string LKUtils::mccString() { return ""; }
std::string LKUtils::mncString() { return ""; }

std::string LKUtils::appPackageNameString() {
  return gated("header_package_name", [] { return platform::Bundle::mainBundle().bundleIdentifier(); });
}

std::string LKUtils::appDisplayNameString() {
  return gated("header_display_name", [] { return platform::Bundle::mainBundle().displayName(); });
}

std::string LKUtils::realAppDisplayNameString() {
  auto& bundle = platform::Bundle::mainBundle();
  // Not gated, unlike appDisplayNameString: the display name, falling back to the bundle name.
  if (!bundle.displayName().empty()) return bundle.displayName();
  return bundle.name();  // the name, else the executable's name
}

std::string LKUtils::processName() {
  // The executable name is read once and kept for the whole process.
  static const platform::NoDestructor<std::string> name(platform::Bundle::mainBundle().executable());
  return *name;
}

std::string LKUtils::appBundleVersionString() {
  return gated("header_app_b_v", [] { return platform::Bundle::mainBundle().buildVersion(); });
}

std::string LKUtils::appShortVersionString() {
  return gated("header_app_version", [] {
    std::string version = LKConfigureCache::sharedInstance().appVersion();
    if (version.empty()) version = platform::Bundle::mainBundle().shortVersion();
    return version.empty() ? std::string(kLKStandInAppVersion) : version;
  });
}

void LKUtils::logMissingAppFacts() {
  auto& bundle = platform::Bundle::mainBundle();
  std::string info = (bundle.bundlePath() / "Info.json").string();
  // A key counts as given only when it holds non-empty text in the bundle's info dictionary.
  auto given = [&](const char* key) { return !platform::stringAt(bundle.infoDictionary(), key).value_or("").empty(); };
  if (!given("identifier")) LK_LOG(kLKLogFlagError, "common_facts_error1", bundle.bundleIdentifier(), info);
  if (!given("displayName") && !given("name")) LK_LOG(kLKLogFlagError, "common_facts_error2", bundle.name(), info);
  if (LKConfigureCache::sharedInstance().appVersion().empty() && !given("shortVersion")) {
    LK_LOG(kLKLogFlagError, "common_facts_error3", kLKStandInAppVersion, info);
  }
}

std::optional<std::string> LKUtils::localIPString() {
  if (!fieldOn("inner_winfo")) return std::nullopt;
  for (const auto& address : Device::interfaceAddresses()) {
    // The first up IPv4 address on en0 is returned. When the field is on but no such address
    // exists, the result is the empty text rather than nothing.
    if (address.up && !address.ipv6 && address.phoneName == "en0") return address.address;
  }
  return std::string();
}

}  // namespace larkspur
