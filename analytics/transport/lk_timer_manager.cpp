/*
 * Keeps one timer table for the process, keyed by name. Scheduling reuses the timer already under
 * that name or makes and resumes a new one, then replaces its handler and timing. A one-shot
 * handler removes its own entry after the action runs. Cancelling stops the timer and drops the
 * entry.
 */
#include "analytics/transport/lk_timer_manager.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

LKTimerManager& LKTimerManager::sharedInstance() {
  // Held in a NoDestructor, so handlers that captured this instance never outlive it at exit.
  static platform::NoDestructor<LKTimerManager> instance;
  return *instance;
}

void LKTimerManager::scheduledDispatchTimerWithName(const std::string& name, double interval,
                                                    std::shared_ptr<platform::DispatchQueue> queue, bool repeats,
                                                    std::function<void()> action) {
  if (name.empty() || !action) return;
  if (!queue) queue = platform::DispatchQueue::global();
  std::lock_guard lock(mutex_);
  // operator[] inserts an empty entry for a new name, which the next lines fill; an existing timer
  // is kept, so a second call re-arms it instead of adding another.
  auto& timer = timerContainer_[name];
  if (!timer) {
    timer = platform::DispatchTimerSource::create(queue);
    // Resumed only once, when made; a re-arm changes only the handler and the timing.
    timer->resume();
  }
  // The handler refers to the timer it was armed for, so a late firing of a replaced timer
  // cannot cancel its successor.
  std::weak_ptr<platform::DispatchTimerSource> armed = timer;
  timer->setEventHandler([this, name, repeats, action, armed] {
    action();
    // Repeating timers stay in the table until cancelTimerWithName removes them.
    if (repeats) return;
    std::lock_guard relock(mutex_);
    auto found = timerContainer_.find(name);
    if (found != timerContainer_.end() && found->second == armed.lock()) {
      found->second->cancel();
      timerContainer_.erase(found);
    }
  });
  // With interval 5 and repeats, firings come at 5 s, 10 s, 15 s…; a one-shot passes 0 as the
  // repeat and fires once at 5 s. The leeway is in seconds.
  timer->setTimer(interval, repeats ? interval : 0, 0.010);
}

void LKTimerManager::cancelTimerWithName(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto found = timerContainer_.find(name);
  if (found == timerContainer_.end()) return;
  // Stopped before the table drops its reference, so no further firing follows a cancel.
  found->second->cancel();
  timerContainer_.erase(found);
}

bool LKTimerManager::existTimer(const std::string& name) const {
  std::lock_guard lock(mutex_);
  // Turns false after a one-shot timer has fired, because its handler erased it.
  return timerContainer_.count(name) > 0;
}

}  // namespace larkspur
