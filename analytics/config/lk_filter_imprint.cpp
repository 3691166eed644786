/*
 * Keeps a table of handlers, one per key, that consume imprint values; registration and dispatch
 * share one re-entrant lock.
 */
#include "analytics/config/lk_filter_imprint.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

LKFilterImprint& LKFilterImprint::sharedInstance() {
  static platform::NoDestructor<LKFilterImprint> instance;
  return *instance;
}

void LKFilterImprint::setFilterImprintKey(const std::string& key, Handler handler) {
  if (key.empty()) return;
  std::lock_guard lock(mutex_);
  if (handler) {
    filterImprintDic_[key] = std::move(handler);
  } else {
    filterImprintDic_.erase(key);
  }
}

bool LKFilterImprint::processFilterImprintKey(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  auto found = filterImprintDic_.find(key);
  if (found == filterImprintDic_.end()) return false;
  // The handler is copied before the call, so a handler that removes or replaces its own key still
  // runs to its end.
  auto handler = found->second;
  handler(key, value, platform::Value());
  return true;
}

}  // namespace larkspur
