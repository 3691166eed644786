/*
 * Keeps pending deadlines in two maps under one mutex: one ordered by deadline and id to find what
 * is due, and one by id for cancel. A detached thread sleeps until the earliest deadline or a
 * change, then fires whatever is due. While the manual clock is installed, that thread only waits,
 * and the clock's advance listener fires due entries on the thread that moved the clock. fireDue
 * runs the callbacks with the mutex released.
 */
#include "platform/dispatch/timer_scheduler.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/no_destructor.h"

namespace platform::detail {
namespace {

class TimerScheduler {
 public:
  TimerScheduler() {
    // Runs on the thread that moves the manual clock, so due entries fire before the move returns;
    // notify_all also wakes the loop after install or uninstall switches clocks.
    Clock::addAdvanceListener([this] {
      fireDue();
      changed_.notify_all();
    });
    std::thread([this] { loop(); }).detach();
  }

  uint64_t add(double deadline, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    uint64_t id = nextId_++;
    // The id in the key keeps equal deadlines apart and, since ids only grow, fires them in the
    // order they were added.
    byDeadline_.emplace(std::make_pair(deadline, id), std::move(fire));
    deadlines_.emplace(id, deadline);
    // Wakes the loop so it recomputes its sleep when the new deadline is earlier than the one it
    // waits for.
    changed_.notify_all();
    return id;
  }

  void cancel(uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = deadlines_.find(id);
    // Ids already fired or cancelled are ignored, because fireDue erases from deadlines_ as well.
    if (found == deadlines_.end()) return;
    byDeadline_.erase(std::make_pair(found->second, id));
    deadlines_.erase(found);
  }

  std::optional<double> next() {
    std::lock_guard lock(mutex_);
    if (byDeadline_.empty()) return std::nullopt;
    return byDeadline_.begin()->first.first;
  }

  // Takes every entry whose deadline has passed, in deadline order, and fires them unlocked.
  void fireDue() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      double now = Clock::monotonicSeconds();
      while (!byDeadline_.empty() && byDeadline_.begin()->first.first <= now) {
        auto entry = byDeadline_.begin();
        deadlines_.erase(entry->first.second);
        due.push_back(std::move(entry->second));
        byDeadline_.erase(entry);
      }
    }
    for (auto& fire : due) fire();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (Clock::isManual() || byDeadline_.empty()) {
        changed_.wait(lock);
      } else {
        double wait = byDeadline_.begin()->first.first - Clock::monotonicSeconds();
        // A deadline already past skips the wait and falls straight through to fireDue.
        if (wait > 0) changed_.wait_for(lock, std::chrono::duration<double>(wait));
      }
      if (Clock::isManual()) continue;  // the advancing thread fires in virtual time
      // Unlocked because fireDue takes the mutex itself and a callback may call add or cancel, as
      // a repeating timer source does when it re-arms.
      lock.unlock();
      fireDue();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<double, uint64_t>, std::function<void()>> byDeadline_;
  std::map<uint64_t, double> deadlines_;
  uint64_t nextId_ = 1;
};

TimerScheduler& scheduler() {
  // Never destroyed: its thread runs until the process ends.
  static NoDestructor<TimerScheduler> instance;
  return *instance;
}

}  // namespace

uint64_t scheduleAt(double monotonicDeadline, std::function<void()> fire) {
  return scheduler().add(monotonicDeadline, std::move(fire));
}

void cancelScheduled(uint64_t id) { scheduler().cancel(id); }

std::optional<double> nextScheduledDeadline() { return scheduler().next(); }

}  // namespace platform::detail
