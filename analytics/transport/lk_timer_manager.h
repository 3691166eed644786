#pragma once
// LKTimerManager: named dispatch timers. Scheduling under an existing name re-arms that timer
// with the new interval and action; a one-shot timer removes itself after it fired.
//
// Threads: any thread. The table of timers is guarded by one lock; actions run on the timer's
// queue outside it, so an action may schedule or cancel timers itself.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/timer_source.h"

namespace larkspur {

class LKTimerManager {
 public:
  static LKTimerManager& sharedInstance();

  // Nothing for an empty name or no action. A null queue means the default global queue. First
  // firing after `interval` seconds, then every interval, with a 10 ms leeway.
  void scheduledDispatchTimerWithName(const std::string& name, double interval,
                                      std::shared_ptr<platform::DispatchQueue> queue, bool repeats,
                                      std::function<void()> action);
  void cancelTimerWithName(const std::string& name);
  bool existTimer(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<platform::DispatchTimerSource>> timerContainer_;
};

}  // namespace larkspur
