/*
 * Counts signals under one mutex: signal adds one and wakes a single waiter, while wait and
 * waitFor sleep on the condition variable until the count is positive and then take one.
 */
#include "platform/dispatch/semaphore.h"

#include <chrono>

namespace platform {

void DispatchSemaphore::signal() {
  std::lock_guard lock(mutex_);
  ++count_;
  available_.notify_one();
}

void DispatchSemaphore::wait() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

bool DispatchSemaphore::waitFor(double seconds) {
  std::unique_lock lock(mutex_);
  // A negative timeout becomes zero, so only the current count is checked before false comes back.
  if (!available_.wait_for(lock, std::chrono::duration<double>(seconds > 0 ? seconds : 0),
                           [this] { return count_ > 0; })) {
    return false;
  }
  --count_;
  return true;
}

}  // namespace platform
