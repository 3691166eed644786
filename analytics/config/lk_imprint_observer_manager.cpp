/*
 * Maps imprint keys to lists of observers and passes each changed value to them. Registering,
 * unregistering and dispatch all take the same re-entrant lock, so dispatch never overlaps a list
 * change made from another thread.
 */
#include "analytics/config/lk_imprint_observer_manager.h"
#include "platform/foundation/no_destructor.h"

#include <algorithm>

namespace larkspur {

LKImprintObserverManager& LKImprintObserverManager::sharedInstance() {
  static platform::NoDestructor<LKImprintObserverManager> instance;
  return *instance;
}

bool LKImprintObserverManager::registerImprintKey(const std::string& key,
                                                  std::shared_ptr<LKImprintObserverProtocol> observer) {
  if (key.empty() || !observer) return false;
  std::lock_guard lock(mutex_);
  auto& list = obDic_[key];
  // Duplicates are found by pointer equality, so registering the same observer twice for a key
  // leaves one entry and still answers true.
  if (std::find(list.begin(), list.end(), observer) == list.end()) list.push_back(std::move(observer));
  return true;
}

bool LKImprintObserverManager::unregisterImprintKey(const std::string& key,
                                                    const std::shared_ptr<LKImprintObserverProtocol>& observer) {
  if (key.empty() || !observer) return false;
  std::lock_guard lock(mutex_);
  auto found = obDic_.find(key);
  // An unknown key is not an error: there is nothing to remove, so the answer is true.
  if (found == obDic_.end()) return true;
  auto& list = found->second;
  list.erase(std::remove(list.begin(), list.end(), observer), list.end());
  if (list.empty()) obDic_.erase(found);
  return true;
}

void LKImprintObserverManager::processImprintKey(const std::string& key, const std::optional<std::string>& newValue,
                                                 const std::optional<std::string>& oldValue) {
  std::lock_guard lock(mutex_);
  auto found = obDic_.find(key);
  if (found == obDic_.end()) return;
  auto observers = found->second;  // a callback may change the list
  // Observers added during this dispatch hear only later changes, and one removed mid-dispatch is
  // still told this time.
  for (auto& observer : observers) observer->imprintObserveValueForImprintKey(key, newValue, oldValue);
}

bool LKImprintObserverManager::existImprintObserver() const {
  std::lock_guard lock(mutex_);
  return !obDic_.empty();
}

}  // namespace larkspur
