#pragma once
// StandardInstance: the process-wide instance of a service that tests may replace (after moving
// the sandbox, say). Made on first use by a factory, under a lock; `reset` forgets it so the
// next use makes a new one. The holder itself is never destroyed, so threads still running at
// exit find it intact.

#include <memory>
#include <mutex>

namespace platform {

template <typename T>
class StandardInstance {
 public:
  template <typename Make>
  T& get(Make&& make) {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_ = make();
    return *instance_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    instance_.reset();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<T> instance_;
};

}  // namespace platform
