#pragma once
// StatlySession: sessions from the application's lifecycle. Activation begins a session and asks
// the engine to record its start; resigning or terminating ends it. There is no continuation:
// every return to the foreground after a resign is a new session with a new identifier. Sign-in
// and sign-off are checked here and recorded by the engine. Lifecycle calls arrive on the main
// thread; the properties may be read from any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "analytics/transport/lk_dispatch_event.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"

namespace larkspur {

// Engine dispatch types of the session calls.
inline constexpr LKDispatchType kLKTypeSessionStart{256};
inline constexpr LKDispatchType kLKTypeSessionStop{257};
inline constexpr LKDispatchType kLKTypeSignIn{271};
inline constexpr LKDispatchType kLKTypeSignOff{272};
inline constexpr LKDispatchType kLKTypeActivateDuringSession{275};

class StatlySession {
 public:
  static StatlySession& sharedInstance();

  // Once per process: observe the lifecycle, apply the crash switch and begin the first session.
  static void startWithAppkey(const std::string& appkey);
  // Refuses an empty key; sets the scenario; then startWithAppkey once per process.
  static void startAnalyticsWithAppkey(const std::string& appkey);
  static void setScenarioType(uint64_t type);

  static void profileSignInPUID(const std::string& puid);
  static void profileSignInPUID(const std::string& puid, const std::string& provider);
  static void signInPUID(const std::string& puid, const std::string& provider);
  static void profileSignOff();
  // A sign-in (provider, user) or sign-off: recorded when the user changes; a running session is
  // then cut in two.
  static void changeUser(LKDispatchType type, const std::string& provider, const std::string& puid);
  // {"lkState": the application state now} plus `object`'s entries, sent as `type` straight to
  // the work queue (so events of one session arrive in the order of their calls).
  static void getAppState(LKDispatchType type, const platform::Value& object);

  // Lifecycle: `notification` may be null (a start without one). Will-terminate returns once
  // everything recorded before it is in the store (waiting at most
  // StatlyInternal::kTerminationDrainSeconds for the work queue).
  void appActivate(const platform::Notification* notification);
  void appInactivate(const platform::Notification* notification);
  void beginSessionTime();
  double endSessionTime() const;  // milliseconds since the session began
  // Begins the first session when none ran yet; a program that never became active is made
  // active first (its resign then ends the session).
  void ensureSessionLaunch();

  bool appInBackGround() const { return appInBackGround_; }
  bool appBeKilling() const { return appBeKilling_; }
  bool appCrashed() const { return appCrashed_; }
  void setAppCrashed() { appCrashed_ = true; }
  int64_t sessionStatus() const { return sessionStatus_; }
  double lastLaunchTime() const { return lastLaunchTime_; }
  double launchTime() const { return launchTime_; }

 private:
  StatlySession();
  void observeLifecycle();
  static std::string storedUser();  // "provider\nuser", or "" when nobody is signed in

  std::recursive_mutex mutex_;  // the lifecycle steps; a step may start another
  std::atomic<bool> observerRegistered_{false};
  std::atomic<bool> appInBackGround_{false};
  std::atomic<bool> appBeKilling_{false};
  std::atomic<bool> appCrashed_{false};
  std::atomic<int64_t> sessionStatus_{0};
  std::atomic<double> lastLaunchTime_;
  std::atomic<double> launchTime_{0};
  std::optional<std::string> user_;  // the signed-in user as the main thread knows it
};

}  // namespace larkspur
