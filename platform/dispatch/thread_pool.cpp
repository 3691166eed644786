#include "platform/dispatch/thread_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"

namespace platform::detail {
namespace {

class ThreadPool {
 public:
  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ > wakeups_) {  // an idle worker that nobody has woken yet takes it
      ++wakeups_;
      ready_.notify_one();
      return;
    }
    ++threads_;
    lock.unlock();
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error& error) {
      // Out of threads: the job stays queued for the existing workers.
      std::lock_guard relock(mutex_);
      --threads_;
      logf(LogLevel::Error, "dispatch: cannot start a worker thread: %s", error.what());
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (jobs_.empty()) {
        ++idle_;
        bool woke = ready_.wait_for(lock, std::chrono::seconds(10), [this] { return !jobs_.empty(); });
        --idle_;
        if (wakeups_ > 0) --wakeups_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release captured state before sleeping
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t wakeups_ = 0;
};

ThreadPool& pool() {
  // Never destroyed: detached workers may still be waiting on it while the process exits.
  static NoDestructor<ThreadPool> instance;
  return *instance;
}

}  // namespace

void submitToPool(std::function<void()> job) { pool().submit(std::move(job)); }

}  // namespace platform::detail
