/*
 * Answers wall and monotonic time, either from the system clocks or, once ManualClock::install has
 * set g_manual, from two stored values that only ManualClock changes. Install, uninstall,
 * setWallTime, advanceTo and each positive advance call every registered listener on the calling
 * thread after storing the new values, so listeners already see the new time.
 */
#include "platform/foundation/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/foundation/no_destructor.h"
#include "platform/foundation/property_list.h"

namespace platform {
namespace {

std::atomic<bool> g_manual{false};
std::atomic<double> g_manualWall{0};
std::atomic<double> g_manualMonotonic{0};

std::mutex& listenerMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<Clock::AdvanceListener>& listeners() {
  static NoDestructor<std::vector<Clock::AdvanceListener>> all;
  return *all;
}

void notifyListeners() {
  // Listeners are copied and called outside the lock, so one can register another without
  // deadlock; a listener added meanwhile is first called on the next change.
  std::vector<Clock::AdvanceListener> copy;
  {
    std::lock_guard lock(listenerMutex());
    copy = listeners();
  }
  for (auto& listener : copy) listener();
}

}  // namespace

double Clock::secondsSince1970() {
  if (g_manual.load(std::memory_order_acquire)) return g_manualWall.load();
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

double Clock::millisecondsSince1970() { return secondsSince1970() * 1000.0; }

double Clock::secondsSinceReferenceDate() { return secondsSince1970() - kReferenceDateOffset; }

double Clock::monotonicSeconds() {
  if (g_manual.load(std::memory_order_acquire)) return g_manualMonotonic.load();
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

bool Clock::isManual() { return g_manual.load(std::memory_order_acquire); }

void Clock::addAdvanceListener(AdvanceListener listener) {
  std::lock_guard lock(listenerMutex());
  listeners().push_back(std::move(listener));
}

void ManualClock::install(double wallSeconds) {
  g_manualWall = wallSeconds;
  // Monotonic time restarts at 1000 on each install, whatever the wall value.
  g_manualMonotonic = 1000.0;
  // The release store follows both values, so a reader whose acquire load sees manual mode also
  // sees them.
  g_manual.store(true, std::memory_order_release);
  notifyListeners();
}

void ManualClock::uninstall() {
  g_manual.store(false, std::memory_order_release);
  notifyListeners();
}

void ManualClock::advance(double seconds) {
  if (seconds <= 0) return;
  g_manualWall = g_manualWall.load() + seconds;
  g_manualMonotonic = g_manualMonotonic.load() + seconds;
  notifyListeners();
}

void ManualClock::advanceTo(double monotonicSeconds) {
  // For example, at 1000 advanceTo(1002.5) advances by 2.5 and moves wall time by the same amount;
  // a target at or before now moves nothing.
  double delta = monotonicSeconds - g_manualMonotonic.load();
  if (delta > 0) {
    advance(delta);
  } else {
    notifyListeners();  // still lets listeners fire what is already due
  }
}

void ManualClock::setWallTime(double wallSeconds) {
  // Only wall time moves, so monotonic deadlines stay put, but listeners still run.
  g_manualWall = wallSeconds;
  notifyListeners();
}

}  // namespace platform
