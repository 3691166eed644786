/*
 * Drives one repeating or one-shot timer. setTimer and resume arm a scheduler entry whose callback
 * holds only a weak pointer and the generation it was armed with; fired then re-arms the next
 * boundary and queues the handler on queue_. Every arm or disarm bumps generation_, so a callback
 * from an older arming that was already taken off the scheduler is dropped. handlerQueued_ keeps
 * at most one handler run pending, and handlers run on the queue with mutex_ released.
 */
#include "platform/dispatch/timer_source.h"

#include <cmath>

#include "platform/dispatch/timer_scheduler.h"
#include "platform/foundation/clock.h"

namespace platform {

DispatchTimerSource::DispatchTimerSource(std::shared_ptr<DispatchQueue> queue)
    : queue_(queue ? std::move(queue) : DispatchQueue::global()) {}

DispatchTimerSource::~DispatchTimerSource() {
  if (scheduledId_) detail::cancelScheduled(scheduledId_);
}

std::shared_ptr<DispatchTimerSource> DispatchTimerSource::create(std::shared_ptr<DispatchQueue> queue) {
  return std::make_shared<DispatchTimerSource>(std::move(queue));
}

void DispatchTimerSource::setTimer(double startSeconds, double intervalSeconds, double leewaySeconds) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  start_ = std::max(startSeconds, 0.0);
  interval_ = intervalSeconds;
  leeway_ = std::max(leewaySeconds, 0.0);
  configured_ = true;
  // The deadline counts from this call rather than from resume, so a source resumed after its
  // start delay is already due.
  nextDeadline_ = Clock::monotonicSeconds() + start_;
  disarmLocked();
  if (!suspended_) armLocked(nextDeadline_);
}

void DispatchTimerSource::setEventHandler(Block handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void DispatchTimerSource::setCancelHandler(Block handler) {
  std::lock_guard lock(mutex_);
  cancelHandler_ = std::move(handler);
}

void DispatchTimerSource::resume() {
  std::lock_guard lock(mutex_);
  if (cancelled_ || !suspended_) return;
  suspended_ = false;
  if (configured_) armLocked(nextDeadline_);
}

void DispatchTimerSource::suspend() {
  std::lock_guard lock(mutex_);
  if (cancelled_ || suspended_) return;
  suspended_ = true;
  disarmLocked();
}

void DispatchTimerSource::cancel() {
  Block cancelHandler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    disarmLocked();
    cancelHandler = std::move(cancelHandler_);
  }
  // Queued outside the lock; cancelled_ makes sure it is queued at most once.
  if (cancelHandler) queue_->async(std::move(cancelHandler));
}

bool DispatchTimerSource::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

double DispatchTimerSource::interval() const {
  std::lock_guard lock(mutex_);
  return interval_;
}

double DispatchTimerSource::leeway() const {
  std::lock_guard lock(mutex_);
  return leeway_;
}

void DispatchTimerSource::armLocked(double deadline) {
  uint64_t generation = ++generation_;
  std::weak_ptr<DispatchTimerSource> weak = weak_from_this();
  // The weak pointer lets the source die while an entry is pending; the destructor cancels that
  // entry too.
  scheduledId_ = detail::scheduleAt(deadline, [weak, generation] {
    if (auto self = weak.lock()) self->fired(generation);
  });
}

void DispatchTimerSource::disarmLocked() {
  ++generation_;
  if (scheduledId_) detail::cancelScheduled(scheduledId_);
  scheduledId_ = 0;
}

void DispatchTimerSource::fired(uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_ || cancelled_ || suspended_) return;
  scheduledId_ = 0;
  double now = Clock::monotonicSeconds();
  // A zero, negative or non-finite interval leaves the source disarmed after this single firing.
  if (interval_ > 0 && std::isfinite(interval_)) {
    // Next boundary after now; boundaries missed while the clock jumped are merged into this one.
    double next = nextDeadline_ + interval_;
    // For example, nextDeadline_ 10, interval 2, now 15.5: next is 12, floor(3.5 / 2 + 1) = 2 more
    // steps, so the next boundary is 16.
    if (next <= now) next += std::floor((now - next) / interval_ + 1) * interval_;
    nextDeadline_ = next;
    armLocked(next);
  }
  // While a handler run is queued but not started, further firings only re-arm.
  if (handlerQueued_ || !handler_) return;
  handlerQueued_ = true;
  std::weak_ptr<DispatchTimerSource> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    Block handler;
    {
      std::lock_guard relock(self->mutex_);
      self->handlerQueued_ = false;
      // handlerQueued_ is cleared before the check so later firings can queue again; a cancelled
      // source runs no handler.
      if (self->cancelled_) return;
      handler = self->handler_;
    }
    if (handler) handler();
  });
}

}  // namespace platform
