#pragma once
// Imprint observers: parts of the library subscribe to imprint keys and are told each new value
// (and the value it replaced) when a server response changes the imprint.
//
// Threads: any thread. Responses are applied on the upload operation's thread (LKNetworkWork),
// so that is where observers are told, under the manager's re-entrant lock (a callback may
// register or unregister). An observer that needs the work queue hops there itself and must not
// wait for another thread that registers.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace larkspur {

class LKImprintObserverProtocol {
 public:
  virtual ~LKImprintObserverProtocol() = default;
  // New and old values are nothing when unset or absent.
  virtual void imprintObserveValueForImprintKey(const std::string& key, const std::optional<std::string>& newValue,
                                                const std::optional<std::string>& oldValue) {
    (void)key;
    (void)newValue;
    (void)oldValue;
  }
};

class LKImprintObserverManager {
 public:
  static LKImprintObserverManager& sharedInstance();

  // NO for an empty key or no observer; an observer is listed once per key.
  bool registerImprintKey(const std::string& key, std::shared_ptr<LKImprintObserverProtocol> observer);
  // NO for an empty key or no observer; a key whose list empties is dropped.
  bool unregisterImprintKey(const std::string& key, const std::shared_ptr<LKImprintObserverProtocol>& observer);
  // Tells every observer of the key, in registration order, under the manager's lock.
  void processImprintKey(const std::string& key, const std::optional<std::string>& newValue,
                         const std::optional<std::string>& oldValue);
  bool existImprintObserver() const;

 private:
  mutable std::recursive_mutex mutex_;  // an observer may register or unregister from its callback
  std::map<std::string, std::vector<std::shared_ptr<LKImprintObserverProtocol>>> obDic_;
};

}  // namespace larkspur
