/*
 * Each thread gets a RunLoop that, per pass, drains the main queue (main loop only), runs blocks
 * handed in by perform(), then fires due timers of the mode being run. When a pass finds nothing,
 * the loop calls its wait observers and sleeps on a condition variable until woken, a timer falls
 * due or the deadline passes. Every live loop is kept in a registry that the Clock's advance
 * listener wakes, so a test moving the manual clock makes waiting loops re-check their timers;
 * runFor() uses this to step virtual time from deadline to deadline.
 */
#include "platform/dispatch/run_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/timer_scheduler.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"

namespace platform {
namespace {

// A pass that keeps finding work (a block re-posting itself) must still return to its caller.
constexpr int kIdlePassLimit = 100000;

std::mutex& loopsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<RunLoop*>& liveLoops() {
  static NoDestructor<std::vector<RunLoop*>> loops;
  return *loops;
}

void wakeEveryLoop() {
  std::lock_guard lock(loopsMutex());
  for (auto* loop : liveLoops()) loop->wakeUp();
}

void registerLoop(RunLoop* loop) {
  static std::once_flag listenOnce;
  // The clock listener is added once for the process, whichever loop is created first.
  std::call_once(listenOnce, [] { Clock::addAdvanceListener(wakeEveryLoop); });
  std::lock_guard lock(loopsMutex());
  liveLoops().push_back(loop);
}

void unregisterLoop(RunLoop* loop) {
  std::lock_guard lock(loopsMutex());
  auto& loops = liveLoops();
  loops.erase(std::remove(loops.begin(), loops.end(), loop), loops.end());
}

struct ThreadLoop {
  std::unique_ptr<RunLoop> loop;
  // Runs at thread exit, so the registry never wakes a loop whose thread is gone.
  ~ThreadLoop() {
    if (loop) unregisterLoop(loop.get());
  }
};

}  // namespace

// ---- Timer ----

Timer::Timer(double interval, bool repeats, Block block)
    : interval_(std::max(interval, 0.0001)),
      repeats_(repeats),
      block_(std::move(block)),
      fireDate_(Clock::monotonicSeconds() + interval_) {}

std::shared_ptr<Timer> Timer::create(double interval, bool repeats, Block block) {
  return std::make_shared<Timer>(interval, repeats, std::move(block));
}

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, Block block) {
  auto timer = create(interval, repeats, std::move(block));
  // Added to the loop of the calling thread, so it only fires when that thread runs its loop in
  // the default mode.
  RunLoop::current().addTimer(timer, kRunLoopDefaultMode);
  return timer;
}

void Timer::invalidate() {
  std::lock_guard lock(mutex_);
  valid_ = false;
}

bool Timer::isValid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

double Timer::fireDate() const {
  std::lock_guard lock(mutex_);
  return fireDate_;
}

void Timer::setFireDate(double monotonicSeconds) {
  std::lock_guard lock(mutex_);
  fireDate_ = monotonicSeconds;
}

void Timer::fire() {
  if (!isValid()) return;
  auto keepAlive = shared_from_this();  // the block may drop the last outside reference
  if (block_) block_(*this);
  // A one-shot timer is invalidated after its block, and the loop drops it on its next prune.
  if (!repeats_) invalidate();
}

// ---- RunLoop ----

RunLoop::RunLoop(bool isMain) : isMain_(isMain) { registerLoop(this); }

RunLoop& RunLoop::main() {
  static NoDestructor<RunLoop> loop(true);
  return *loop;
}

RunLoop& RunLoop::current() {
  if (DispatchQueue::isMainThread()) return main();
  thread_local ThreadLoop threadLoop;
  // Non-main threads get their loop lazily; it is destroyed and unregistered when the thread
  // exits.
  if (!threadLoop.loop) threadLoop.loop = std::make_unique<RunLoop>(false);
  return *threadLoop.loop;
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, const std::string& mode) {
  if (!timer) return;
  std::lock_guard lock(mutex_);
  timers_.push_back({timer, mode});
  // Waking lets a loop already waiting recompute its deadline with the new timer.
  woken_ = true;
  wake_.notify_all();
}

void RunLoop::perform(std::function<void()> block) {
  if (!block) return;
  std::lock_guard lock(mutex_);
  performed_.push_back(std::move(block));
  woken_ = true;
  wake_.notify_all();
}

uint64_t RunLoop::addWaitObserver(std::function<void()> block) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextObserverId_++;
  waitObservers_.emplace_back(id, std::move(block));
  return id;
}

bool RunLoop::hasWaitObserver(uint64_t id) const {
  std::lock_guard lock(mutex_);
  return std::any_of(waitObservers_.begin(), waitObservers_.end(),
                     [id](const auto& entry) { return entry.first == id; });
}

void RunLoop::removeWaitObserver(uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(waitObservers_, [id](const auto& entry) { return entry.first == id; });
}

void RunLoop::wakeUp() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  wake_.notify_all();
}

void RunLoop::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  woken_ = true;
  wake_.notify_all();
}

bool RunLoop::firesIn(const Entry& entry, const std::string& mode) const {
  if (entry.mode == mode) return true;
  // The common-modes entry fires only in default and tracking, not in other named modes.
  return entry.mode == kRunLoopCommonModes && (mode == kRunLoopDefaultMode || mode == kRunLoopTrackingMode);
}

std::optional<double> RunLoop::nextFireDate(const std::string& mode) {
  std::lock_guard lock(mutex_);
  std::optional<double> next;
  // Pruning invalid timers here releases the loop's reference to them.
  std::erase_if(timers_, [](const Entry& entry) { return !entry.timer->isValid(); });
  for (const auto& entry : timers_) {
    if (!firesIn(entry, mode)) continue;
    double date = entry.timer->fireDate();
    if (!next || date < *next) next = date;
  }
  return next;
}

// Fires the main queue's blocks and the due timers once each; answers whether anything ran.
bool RunLoop::firePass(const std::string& mode) {
  bool ran = false;
  // Main-queue blocks run first, then performed blocks, then timers, so work posted just before a
  // timer is due runs before it.
  if (isMain_) ran = DispatchQueue::main()->drainMainQueue() > 0;
  std::vector<std::function<void()>> blocks;
  {
    std::lock_guard lock(mutex_);
    // Swapping out lets a block call perform() again; the new block waits for the next pass.
    blocks.swap(performed_);
  }
  for (auto& block : blocks) block();
  ran = ran || !blocks.empty();

  std::vector<std::shared_ptr<Timer>> due;
  {
    std::lock_guard lock(mutex_);
    double now = Clock::monotonicSeconds();
    for (const auto& entry : timers_) {
      if (entry.timer->isValid() && firesIn(entry, mode) && entry.timer->fireDate() <= now) due.push_back(entry.timer);
    }
  }
  // Due timers fire earliest first, whatever order they were added in.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->fireDate() < b->fireDate(); });
  for (auto& timer : due) {
    if (timer->repeats()) {
      // The next firing is the first interval boundary after now; missed firings are skipped.
      double now = Clock::monotonicSeconds();
      double next = timer->fireDate() + timer->interval();
      // Example: interval 1, fire date 10, now 13.5: next is 11, then 11 plus ceil(2.5) is 14, the
      // first boundary after now; the firings at 12 and 13 are dropped.
      if (next <= now) next += std::ceil((now - next) / timer->interval() + 1e-9) * timer->interval();
      // Catches a rounding case where the step still lands on or before now.
      if (next <= now) next += timer->interval();
      timer->setFireDate(next);
    }
    // The new fire date is set before the block runs, so a block that calls setFireDate() keeps
    // its own date.
    timer->fire();
    ran = true;
  }
  return ran;
}

bool RunLoop::runMode(const std::string& mode, double untilMonotonic) {
  {
    std::lock_guard lock(mutex_);
    modeStack_.push_back(mode);
  }
  bool ran = firePass(mode);
  if (!ran) {
    std::vector<std::pair<uint64_t, std::function<void()>>> observers;
    {
      std::lock_guard lock(mutex_);
      // The copy lets an observer add or remove observers without holding the lock.
      observers = waitObservers_;
    }
    for (auto& [id, observer] : observers) {
      if (hasWaitObserver(id)) observer();  // an earlier one may have removed it
    }
    auto next = nextFireDate(mode);
    // The loop sleeps until its next timer or the caller's deadline, whichever comes first.
    double wakeAt = next ? std::min(*next, untilMonotonic) : untilMonotonic;
    std::unique_lock lock(mutex_);
    bool hasMainWork = (isMain_ && DispatchQueue::main()->mainQueueHasWork()) || !performed_.empty();
    double wait = wakeAt - Clock::monotonicSeconds();
    // No sleep when a wake, stop or new main or performed work arrived after the pass, or the
    // deadline has already passed.
    if (!woken_ && !stopped_ && !hasMainWork && wait > 0) {
      if (Clock::isManual()) {
        // Virtual time only moves when a test moves it; wait for that or for new work.
        wake_.wait(lock, [this] { return woken_; });
      } else {
        // The wait is capped at an hour and ends early on wakeUp(), stop() or a new timer or
        // block.
        wake_.wait_for(lock, std::chrono::duration<double>(std::min(wait, 3600.0)), [this] { return woken_; });
      }
    }
    // Clearing the flag consumes this wake, so the next pass can sleep again.
    woken_ = false;
    lock.unlock();
    ran = firePass(mode);
  } else {
    std::lock_guard lock(mutex_);
    // A wake that came during a busy pass is consumed as well, since that pass already ran.
    woken_ = false;
  }
  std::lock_guard lock(mutex_);
  modeStack_.pop_back();
  return ran;
}

void RunLoop::run() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = false;
  }
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
    }
    // Each iteration may sleep up to an hour, or less when a timer is due sooner.
    runMode(kRunLoopDefaultMode, Clock::monotonicSeconds() + 3600.0);
  }
}

void RunLoop::runUntilIdle(const std::string& mode) {
  {
    std::lock_guard lock(mutex_);
    modeStack_.push_back(mode);
  }
  int passes = 0;
  while (firePass(mode)) {
    // Example: a block that re-posts itself every pass stops this loop after 100000 passes with a
    // warning.
    if (++passes == kIdlePassLimit) {
      logWarning("run loop: still busy after many passes; returning to the caller");
      break;
    }
  }
  std::lock_guard lock(mutex_);
  modeStack_.pop_back();
}

void RunLoop::runFor(double seconds, const std::string& mode) {
  double end = Clock::monotonicSeconds() + seconds;
  // With a real clock the loop sleeps in runMode until the end time or stop(), then drains what is
  // ready.
  if (!Clock::isManual()) {
    {
      std::lock_guard lock(mutex_);
      stopped_ = false;
    }
    while (Clock::monotonicSeconds() < end) {
      runMode(mode, end);
      std::lock_guard lock(mutex_);
      if (stopped_) return;
    }
    runUntilIdle(mode);
    return;
  }
  // Virtual time: step from one deadline (ours or a delayed block's) to the next.
  for (;;) {
    runUntilIdle(mode);
    std::optional<double> next = nextFireDate(mode);
    // The next stop is the earliest of this loop's timers and the delayed dispatch blocks, so
    // blocks posted by after() are reached in order with the timers.
    if (auto scheduled = detail::nextScheduledDeadline(); scheduled && (!next || *scheduled < *next)) next = scheduled;
    if (!next || *next > end) break;
    // Moving the clock wakes the loops and lets the scheduler post blocks due by then, which the
    // next idle run picks up.
    ManualClock::advanceTo(*next);
  }
  // With nothing else due before the end, time jumps straight to it; for example runFor(28800)
  // with one timer at 60 takes two steps.
  ManualClock::advanceTo(end);
  runUntilIdle(mode);
}

std::vector<std::string> RunLoop::allModes() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> modes{kRunLoopDefaultMode};
  for (const auto& entry : timers_) {
    // The common-modes marker is not a mode a loop runs in, so it is left out.
    if (entry.mode == kRunLoopCommonModes) continue;
    if (std::find(modes.begin(), modes.end(), entry.mode) == modes.end()) modes.push_back(entry.mode);
  }
  return modes;
}

std::string RunLoop::currentMode() const {
  std::lock_guard lock(mutex_);
  // Nested runs push their modes, so the innermost one answers; empty when the loop is not
  // running.
  return modeStack_.empty() ? std::string() : modeStack_.back();
}

}  // namespace platform
