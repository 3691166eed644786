/*
 * Holds process-wide app state behind one mutex. Each getter and setter generated by LK_PROPERTY
 * takes that mutex, as do setCrashReportEnabled and clearPageViewIf. The singleton reads the
 * stored scenario type once, when it is built, and checkScenario and the package header read it
 * from there. This file also makes session ids and switches crash recording on and off.
 */
#include "analytics/engine/statly_app.h"

#include <cinttypes>
#include <cstdio>
#include <random>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/engine/larkspur_uncaught_exception_handler.h"
#include "analytics/engine/statly_internal.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/no_destructor.h"
#include "platform/runtime/class_registry.h"

namespace larkspur {

StatlyApp& StatlyApp::sharedInstance() {
  // Lives for the process: every part of the engine reads it.
  static platform::NoDestructor<StatlyApp> instance([] { return StatlyApp(); });
  return *instance;
}

StatlyApp::StatlyApp() {
  // A missing or negative stored value leaves scenarioType_ at its initial value.
  if (auto stored = platform::integerOf(LKConfigureCache::objectWithKey("scenariotype")); stored && *stored >= 0) {
    scenarioType_ = static_cast<uint64_t>(*stored);
  }
}

bool StatlyApp::checkScenario(int64_t mode) {
  uint64_t type = sharedInstance().scenarioType();
  // Mode 0 accepts types 0 and 1, mode 1 accepts types 1 and 5, and any other mode gives false.
  if (mode == 0) return type < 2;
  if (mode == 1) return type == 1 || type == 5;
  return false;
}

// Hashes the current time to six decimals, the app key (empty when there is none) and two random
// numbers. Two ids made at the same moment are still told apart by the random parts, and each
// thread seeds its own generator.
std::string StatlyApp::sessionId() {
  thread_local std::mt19937 random{std::random_device{}()};
  char time[64];
  std::snprintf(time, sizeof time, "%f", platform::Clock::secondsSince1970());
  std::string text = time + LKConfigureCache::sharedInstance().appkey().value_or("") + std::to_string(random()) +
                     std::to_string(random());
  return LKUtils::md5(text);
}

void StatlyApp::noAppKeyException() const { LK_LOG(kLKLogFlagError, "analytics_init_error19"); }

bool StatlyApp::errorCatchPresent() {
  // The registry is checked once per process, so a class registered later is not seen.
  static const bool present = platform::ClassRegistry::shared().classExists("LKErrorCatch");
  return present;
}

void StatlyApp::setCrashReportEnabled(bool enabled) {
  if (errorCatchPresent()) {
    LK_LOG(kLKLogFlagWarning,
           "the LKErrorCatch.framework is already Exist,so the setCrashReportEnabled: will not save exception "
           "errors again\u3002");
  }
  StatlyInternal::sharedInstance();
  auto& app = sharedInstance();
  // The setter takes the mutex itself, so it must run before the lock_guard below: std::mutex is
  // not recursive.
  app.setCrashReportEnabledValue(enabled);
  std::lock_guard lock(app.mutex_);
  // The hooks, once installed, stay for the process: switching off only stops crashes from
  // being recorded (their sessions still end, and the callback still runs).
  if (enabled && !app.appCrashedHandlerInstalled_) {
    app.appCrashedHandlerInstalled_ = true;
    LarkspurUncaughtExceptionHandler::install();
  } else if (!enabled && app.appCrashedHandlerInstalled_) {
    app.appCrashedHandlerInstalled_ = false;
  }
  // With LKErrorCatch present, the handler is told not to record even when reporting is enabled,
  // in line with the warning above.
  LarkspurUncaughtExceptionHandler::noteRecording(enabled && !errorCatchPresent());
}

// Each generated getter returns a copy taken under the lock, so a string it returns cannot change
// underneath the caller.
#define LK_PROPERTY(Type, getter, setter, member) \
  Type StatlyApp::getter() const {                \
    std::lock_guard lock(mutex_);                 \
    return member;                                \
  }                                               \
  void StatlyApp::setter(Type value) {            \
    std::lock_guard lock(mutex_);                 \
    member = std::move(value);                    \
  }

LK_PROPERTY(bool, crashReportEnabled, setCrashReportEnabledValue, crashReportEnabled_)
LK_PROPERTY(bool, autoPageEnabled, setAutoPageEnabled, autoPageEnabled_)
LK_PROPERTY(bool, appCrashedHandlerInstalled, setAppCrashedHandlerInstalled, appCrashedHandlerInstalled_)
LK_PROPERTY(uint64_t, scenarioType, setScenarioType, scenarioType_)
LK_PROPERTY(std::string, appVersion, setAppVersion, appVersion_)
LK_PROPERTY(std::string, wrapperType, setWrapperType, wrapperType_)
LK_PROPERTY(std::string, wrapperVersion, setWrapperVersion, wrapperVersion_)
LK_PROPERTY(std::string, vcName, setVcName, vcName_)
LK_PROPERTY(std::string, pageView, setPageView, pageView_)

#undef LK_PROPERTY

void StatlyApp::clearPageViewIf(const std::string& name) {
  // The page is compared and cleared under one lock, so a different page set in between is not
  // wiped.
  std::lock_guard lock(mutex_);
  if (pageView_ == name) pageView_.clear();
}

}  // namespace larkspur
