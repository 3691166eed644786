/*
 * Implements the Statly facade. Most calls forward straight to the event, session, app, attribute
 * and location engines. It checks durations and deep-link text here before forwarding and logs a
 * refusal instead. Load-time code registers the analytics log component. startWithAppkey sets the
 * scenario type on every call but starts the session only once per process.
 */
#include "analytics/api/statly.h"

#include <atomic>
#include <cctype>
#include <cstring>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/device/statly_location.h"
#include "analytics/engine/lk_a_attribute.h"
#include "analytics/engine/lk_com_check_event.h"
#include "analytics/engine/statly_app.h"
#include "analytics/engine/statly_event.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/engine/statly_session.h"
#include "platform/runtime/class_registry.h"

namespace larkspur {

namespace {

// 7,200,000 ms is two hours; durations must stay below it.
constexpr int64_t kLKDurationLimitMS = 7200000;

// A duration the engine can hold: at least 1 ms and under two hours, checked on the whole value.
bool validDuration(const std::string& eventId, int64_t milliseconds) {
  // For example 7,199,999 ms is accepted, while 7,200,000 ms and 0 ms are refused and logged with
  // the event id and the limit.
  if (milliseconds >= 1 && milliseconds < kLKDurationLimitMS) return true;
  LK_LOG(kLKLogFlagError, "analytics_init_error70", eventId, kLKDurationLimitMS);
  return false;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Text a URL can be made from: the characters URLs allow, percent signs only before two
// hexadecimal digits.
bool isURLText(const std::string& text) {
  // The punctuation allowed besides letters and digits; any other byte, including a space, fails.
  static const char* kAllowed = "-._~:/?#[]@!$&'()*+,;=";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // A percent sign needs two hex digits after it. For "a%2F", i is 1 and both digits exist, so
      // the loop skips to the end and accepts the text. "%2" fails because i + 2 equals the size.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!std::isalnum(c) && (c == 0 || !std::strchr(kAllowed, c))) {
      return false;
    }
  }
  return true;
}

// Load-time registration: this file is part of every host that records.
[[maybe_unused]] const bool g_loaded = (Statly::load(), true);

}  // namespace

void Statly::load() {
  LKLogBridge::registerComponent(kLKComponentAnalytics, "LarkspurAnalytics", kLKSdkVersion);
  LKLogBridge::setTraceEnabled(false);
}

void Statly::setScenarioType(uint64_t type) { StatlySession::setScenarioType(type); }

void Statly::setAppVersion(const std::string& version) { (void)version; }

void Statly::setCrashReportEnabled(bool enabled) { StatlyApp::setCrashReportEnabled(enabled); }

void Statly::setSecret(const std::string& secret) {
  // An empty secret is ignored and leaves any stored secret unchanged.
  if (!secret.empty()) LKConfigureCache::setObject(Value(secret), "asecret");
}

void Statly::setLogEnabled(bool enabled) {
  LKLogBridge::registerComponent(kLKComponentAnalytics, "LarkspurAnalytics", kLKSdkVersion);
  LKLogBridge::setComponentLogLevel(kLKComponentAnalytics, enabled ? kLKLogLevelAll : 0);
}

void Statly::setWrapperType(const std::string& type, const std::string& version) {
  auto& app = StatlyApp::sharedInstance();
  if (!type.empty()) app.setWrapperType(type);
  if (!version.empty()) app.setWrapperVersion(version);
}

void Statly::setAutoPageEnabled(bool enabled) {
  // Only the first call takes effect; every later one is logged as a warning and ignored.
  static std::atomic<bool> set{false};
  if (set.exchange(true)) {
    LK_LOG(kLKLogFlagWarning, "analytics_init_warn28");
    return;
  }
  LK_LOG(kLKLogFlagInfo, "analytics_init_info15", enabled ? "YES" : "NO");
  StatlyApp::sharedInstance().setAutoPageEnabled(enabled);
}

void Statly::setCrashCBBlock(std::function<void()> block) {
  StatlyInternal::sharedInstance().setCbBlock(std::move(block));
}

bool Statly::isJailbroken() { return LKUtils::isDeviceJailBreak(); }

void Statly::startWithAppkey(const std::string& appkey) {
  if (appkey.empty()) {
    // An empty key is reported to the app engine and nothing starts.
    StatlyApp::sharedInstance().noAppKeyException();
    return;
  }
  // The scenario type is 1 when a "StatlyGameAnalytics" class is registered, else 0, and is set on
  // every call.
  setScenarioType(platform::ClassRegistry::shared().classExists("StatlyGameAnalytics") ? 1 : 0);
  static std::once_flag once;
  // Later calls, even with another key, never start a second session.
  std::call_once(once, [&] { StatlySession::startWithAppkey(appkey); });
}

// Starts a session as if the application had just become active.
void Statly::startSession() { StatlySession::sharedInstance().appActivate(nullptr); }

void Statly::event(const std::string& eventId) { StatlyEvent::event(eventId); }

void Statly::event(const std::string& eventId, const std::string& label) { StatlyEvent::event(eventId, label); }

void Statly::eventAttributes(const std::string& eventId, Value attributes) {
  StatlyEvent::eventAttributes(eventId, std::move(attributes));
}

void Statly::eventAttributesCounter(const std::string& eventId, Value attributes, int64_t counter) {
  StatlyEvent::eventCalculation(eventId, std::move(attributes), counter);
}

void Statly::eventDurations(const std::string& eventId, int64_t milliseconds) {
  // Durations outside 1 ms to under two hours are logged and dropped rather than passed on.
  if (validDuration(eventId, milliseconds)) StatlyEvent::eventDurations(eventId, milliseconds);
}

void Statly::eventLabelDurations(const std::string& eventId, const std::string& label, int64_t milliseconds) {
  if (validDuration(eventId, milliseconds)) StatlyEvent::eventLabelDurations(eventId, label, milliseconds);
}

void Statly::eventAttributesDurations(const std::string& eventId, Value attributes, int64_t milliseconds) {
  if (validDuration(eventId, milliseconds)) {
    StatlyEvent::eventAttributesDurations(eventId, std::move(attributes), milliseconds);
  }
}

void Statly::beginEvent(const std::string& eventId) { StatlyEvent::beginEvent(eventId); }

void Statly::endEvent(const std::string& eventId) { StatlyEvent::endEvent(eventId); }

void Statly::beginEvent(const std::string& eventId, const std::string& label) {
  StatlyEvent::beginEvent(eventId, label);
}

void Statly::endEvent(const std::string& eventId, const std::string& label) { StatlyEvent::endEvent(eventId, label); }

void Statly::beginEvent(const std::string& eventId, const std::string& primarykey, Value attributes) {
  StatlyEvent::beginEvent(eventId, primarykey, std::move(attributes));
}

void Statly::endEventPrimarykey(const std::string& eventId, const std::string& primarykey) {
  StatlyEvent::endEventPrimarykey(eventId, primarykey);
}

void Statly::logPageView(const std::string& pageName, int64_t seconds) { StatlyEvent::logPageView(pageName, seconds); }

void Statly::beginLogPageView(const std::string& pageName) { StatlyEvent::beginLogPageView(pageName); }

void Statly::endLogPageView(const std::string& pageName) { StatlyEvent::endLogPageView(pageName); }

std::optional<std::string> Statly::getPageView() {
  // An empty page name from the app engine is reported as no page.
  std::string page = StatlyApp::sharedInstance().pageView();
  if (page.empty()) return std::nullopt;
  return page;
}

void Statly::profileSignInWithPUID(const std::string& puid) { StatlySession::profileSignInPUID(puid); }

void Statly::profileSignInWithPUID(const std::string& puid, const std::string& provider) {
  StatlySession::profileSignInPUID(puid, provider);
}

void Statly::profileSignOff() { StatlySession::profileSignOff(); }

void Statly::setLatitude(double latitude, double longitude) { StatlyLocation::setLatitude(latitude, longitude); }

void Statly::setLocation(const LKLocationCoordinate& location) {
  StatlyLocation::setLatitude(location.latitude, location.longitude);
}

void Statly::onDeepLinkReceived(const std::string& url) {
  // An empty URL and one with characters URLs do not allow are refused with different log keys.
  if (url.empty()) {
    LK_LOG(kLKLogFlagError, "analytics_init_error75");
    return;
  }
  if (!isURLText(url)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error74");
    return;
  }
  // Recorded as a deep-link event holding the URL under a single key, with 0 as its last argument.
  StatlyEvent::deepLinkEvent(kLKDeepLinkEventId, Value{{kLKDeepLinkKey, url}}, 0);
}

void Statly::registerPreProperties(const Value& properties) {
  LKAAttribute::sharedInstance().registerPreProperties(properties);
}

void Statly::unregisterPreProperty(const std::string& key) {
  LKAAttribute::sharedInstance().unregisterPreProperty(key);
}

Value Statly::getPreProperties() { return LKAAttribute::sharedInstance().getPreProperties(); }

void Statly::clearPreProperties() { LKAAttribute::sharedInstance().clearPreProperties(); }

void Statly::setFirstLaunchEvent(const Value& eventIds) {
  LKAAttribute::sharedInstance().setFirstLaunchEvent(eventIds);
}

}  // namespace larkspur
