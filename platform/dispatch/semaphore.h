#pragma once
// DispatchSemaphore: a counting semaphore; wait() blocks until signal() makes the count positive.
// Timeouts are real seconds (a thread blocked here is not part of virtual time).
// dispatchOnce: runs a block once per token, other callers waiting until it has run.

#include <condition_variable>
#include <mutex>
#include <utility>

namespace platform {

class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long value = 0) : count_(value) {}

  void signal();
  void wait();
  // False when the timeout passed without a signal.
  bool waitFor(double seconds);

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  long count_;
};

using OnceToken = std::once_flag;

template <typename Block>
void dispatchOnce(OnceToken& token, Block&& block) {
  std::call_once(token, std::forward<Block>(block));
}

}  // namespace platform
