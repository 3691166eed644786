/*
 * Keeps the period's start and count in memory and saves them to settings only when needed. load
 * reads the stored values on first use, accept decides and counts, and write stores them only when
 * they changed since the last write.
 */
#include "analytics/engine/lk_event_limit.h"

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "platform/foundation/clock.h"

namespace larkspur {

using platform::Value;

void LKEventLimit::load() {
  if (loaded_) return;
  loaded_ = true;
  periodStart_ = platform::doubleOf(LKConfigureCache::objectWithKey("lkSeparatedTime"));
  count_ = platform::integerOf(LKConfigureCache::objectWithKey("lkPeriodEvtCount")).value_or(0);
}

bool LKEventLimit::accept(bool gameScenario) {
  std::lock_guard lock(mutex_);
  load();
  double now = platform::Clock::secondsSince1970();
  // With no stored start there is no period yet, so the first event starts one.
  bool periodStarts = !periodStart_;
  if (periodStart_ && (now - *periodStart_ > kPeriodSeconds || now < *periodStart_)) {
    count_ = 0;
    periodStarts = true;
  }
  if (periodStarts) {
    periodStart_ = now;
    dirty_ = true;
  }
  int64_t limit = gameScenario ? kGameLimit : kLimit;
  // Example: with the limit 5000, a count of 4999 accepts the event and a count of 5000 refuses
  // it.
  if (count_ + 1 > limit) {
    LK_LOG(kLKLogFlagWarning, "analytics_init_warn19", limit);
    // A refused event that opened a new period still saves the new start.
    if (periodStarts) write();
    return false;
  }
  ++count_;
  dirty_ = true;
  if (periodStarts || count_ % kFlushEvery == 0) write();
  return true;
}

void LKEventLimit::flush() {
  std::lock_guard lock(mutex_);
  write();
}

void LKEventLimit::write() {
  if (!loaded_ || !dirty_) return;
  LKConfigureCache::setObject(Value(count_), "lkPeriodEvtCount");
  if (periodStart_) LKConfigureCache::setObject(Value(*periodStart_), "lkSeparatedTime");
  dirty_ = false;
}

}  // namespace larkspur
