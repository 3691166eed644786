#pragma once
// Application: the running program's lifecycle as the phone models it. The window backend (or a
// test) moves the state; each move posts its notification on the default notification center,
// with the Application as the object. Background tasks let work finish after the program left
// the foreground; on the desktop nothing suspends the program, so they only record who holds one.
//
// Threads: the lifecycle moves are made on the main thread, as their observers touch views; only
// terminate may also come from an exit path on another thread. The state and the background
// tasks may be read or changed from any thread. Notifications are posted, and expiration
// handlers called, outside the lock.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/ui/geometry.h"

namespace platform {

inline const std::string kApplicationDidBecomeActiveNotification = "platform.application.didBecomeActive";
inline const std::string kApplicationWillResignActiveNotification = "platform.application.willResignActive";
inline const std::string kApplicationDidEnterBackgroundNotification = "platform.application.didEnterBackground";
inline const std::string kApplicationWillTerminateNotification = "platform.application.willTerminate";

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

inline constexpr double kPhoneStatusBarWidth = 375;

using BackgroundTaskIdentifier = uint64_t;
inline constexpr BackgroundTaskIdentifier kBackgroundTaskInvalid = 0;

class Application {
 public:
  static Application& shared();

  ApplicationState state() const;

  // The status bar's frame. The desktop window has none, but screens laid out for the phone
  // leave its 20 points free at the top.
  Rect statusBarFrame() const { return {0, 0, kPhoneStatusBarWidth, 20}; }

  // Lifecycle moves; each posts its notification when the state changes (terminate always posts).
  void becomeActive();
  void resignActive();
  void enterBackground();
  void terminate();

  BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler);
  void endBackgroundTask(BackgroundTaskIdentifier identifier);
  size_t backgroundTaskCount() const;
  // Calls every held task's expiration handler (as the phone does when time runs out).
  void expireBackgroundTasks();

 private:
  Application() = default;
  void post(const std::string& name);

  mutable std::mutex mutex_;
  ApplicationState state_ = ApplicationState::Inactive;
  BackgroundTaskIdentifier nextTask_ = 1;
  std::map<BackgroundTaskIdentifier, std::function<void()>> tasks_;
};

}  // namespace platform
