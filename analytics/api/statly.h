#pragma once
// Statly: recording events, page views, sign-in and deep links. Every method may be called from
// any thread and returns at once: arguments are checked on the caller's thread (a refused call
// is logged and records nothing), the work itself runs on the library's work queue. Nothing is
// recorded before LKConfigure::initWithAppkey. Durations are milliseconds; an event id has at
// most 128 bytes, a label and a text value 256, an attribute dictionary 100 entries whose values
// are texts, numbers or arrays of at most 10 texts or numbers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "larkspur_value.h"

namespace larkspur {

struct LKLocationCoordinate {
  double latitude = 0;
  double longitude = 0;
};

class Statly {
 public:
  // Announces the analytics log component; runs by itself when the library is loaded.
  static void load();

  // ---- settings ----
  static void setScenarioType(uint64_t type);             // 0 an application, 1 a game
  static void setAppVersion(const std::string& version);  // accepted and not used
  static void setCrashReportEnabled(bool enabled);
  static void setSecret(const std::string& secret);
  static void setLogEnabled(bool enabled);
  static void setWrapperType(const std::string& type, const std::string& version);
  // Automatic page tracking; can be set once per process, before the first page.
  static void setAutoPageEnabled(bool enabled);
  static void setCrashCBBlock(std::function<void()> block);  // called after a crash was saved
  static bool isJailbroken();

  // ---- start ----
  static void startWithAppkey(const std::string& appkey);
  static void startSession();  // as if the application became active

  // ---- events ----
  static void event(const std::string& eventId);
  static void event(const std::string& eventId, const std::string& label);
  static void eventAttributes(const std::string& eventId, const Value& attributes);
  static void eventAttributesCounter(const std::string& eventId, const Value& attributes, int64_t counter);
  static void eventDurations(const std::string& eventId, int64_t milliseconds);
  static void eventLabelDurations(const std::string& eventId, const std::string& label, int64_t milliseconds);
  static void eventAttributesDurations(const std::string& eventId, const Value& attributes, int64_t milliseconds);
  // Timed events: an end pairs with the latest begin of the same id and label (or key).
  static void beginEvent(const std::string& eventId);
  static void endEvent(const std::string& eventId);
  static void beginEvent(const std::string& eventId, const std::string& label);
  static void endEvent(const std::string& eventId, const std::string& label);
  static void beginEvent(const std::string& eventId, const std::string& primarykey, const Value& attributes);
  static void endEventPrimarykey(const std::string& eventId, const std::string& primarykey);

  // ---- pages ----
  static void logPageView(const std::string& pageName, int64_t seconds);
  static void beginLogPageView(const std::string& pageName);
  static void endLogPageView(const std::string& pageName);
  // The page that began last; nothing when none runs.
  static std::optional<std::string> getPageView();

  // ---- people, places, links ----
  static void profileSignInWithPUID(const std::string& puid);
  static void profileSignInWithPUID(const std::string& puid, const std::string& provider);
  static void profileSignOff();
  static void setLatitude(double latitude, double longitude);
  static void setLocation(const LKLocationCoordinate& location);
  static void onDeepLinkReceived(const std::string& url);

  // ---- properties sent with every session ----
  static void registerPreProperties(const Value& properties);  // at most 10
  static void unregisterPreProperty(const std::string& key);
  static Value getPreProperties();
  static void clearPreProperties();
  // Events marked the first time they occur on this installation (at most 5).
  static void setFirstLaunchEvent(const Value& eventIds);
};

}  // namespace larkspur
