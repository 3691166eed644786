/*
 * Tracks the process-wide lifecycle state and the table of background tasks under one mutex. Each
 * lifecycle move changes the state under the lock, then posts its notification after the lock is
 * released. A move that finds the state already in place posts nothing. Background tasks are a map
 * from increasing ids to expiration handlers.
 */
#include "platform/ui/application.h"

#include <vector>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/notification_center.h"

namespace platform {

Application& Application::shared() {
  static NoDestructor<Application> application([] { return Application(); });
  return *application;
}

ApplicationState Application::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Application::post(const std::string& name) {
  NotificationCenter::defaultCenter().postNotificationName(name, this);
}

void Application::becomeActive() {
  {
    std::lock_guard lock(mutex_);
    // Repeated activation posts nothing.
    if (state_ == ApplicationState::Active) return;
    state_ = ApplicationState::Active;
  }
  post(kApplicationDidBecomeActiveNotification);
}

void Application::resignActive() {
  {
    std::lock_guard lock(mutex_);
    // Only an active application resigns, so from Inactive or Background this does nothing.
    if (state_ != ApplicationState::Active) return;
    state_ = ApplicationState::Inactive;
  }
  post(kApplicationWillResignActiveNotification);
}

void Application::enterBackground() {
  // Going from Active posts the resign notification, then the background one.
  resignActive();
  {
    std::lock_guard lock(mutex_);
    if (state_ == ApplicationState::Background) return;
    state_ = ApplicationState::Background;
  }
  post(kApplicationDidEnterBackgroundNotification);
}

void Application::terminate() {
  // Posts only when the application was active, while the terminate notification is posted every
  // time.
  resignActive();
  post(kApplicationWillTerminateNotification);
}

BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and are kept apart from kBackgroundTaskInvalid, which is 0.
  BackgroundTaskIdentifier id = nextTask_++;
  tasks_[id] = std::move(expirationHandler);
  return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
  std::lock_guard lock(mutex_);
  // An id that is unknown or already ended is ignored.
  tasks_.erase(identifier);
}

size_t Application::backgroundTaskCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

void Application::expireBackgroundTasks() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(mutex_);
    // The handlers are copied so they run outside the lock, because a handler that calls
    // endBackgroundTask would otherwise block on the non-recursive mutex. The tasks stay held
    // until they are ended.
    for (auto& [id, handler] : tasks_) handlers.push_back(handler);
  }
  for (auto& handler : handlers) {
    if (handler) handler();
  }
}

}  // namespace platform
