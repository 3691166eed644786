#pragma once
// LKFilterImprint: imprint keys consumed by a handler instead of being stored.
//
// Threads: any thread. Handlers run under the (re-entrant) lock, so a handler may register or
// remove keys but must not wait for another thread that does.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/foundation/value.h"

namespace larkspur {

class LKFilterImprint {
 public:
  // Key, value text, error (always null from here).
  using Handler = std::function<void(const std::string&, const std::string&, const platform::Value&)>;

  static LKFilterImprint& sharedInstance();

  // An empty key is ignored; no handler removes the key's handler.
  void setFilterImprintKey(const std::string& key, Handler handler);
  // Calls the key's handler under the lock and answers YES; NO when none is registered.
  bool processFilterImprintKey(const std::string& key, const std::string& value);

 private:
  std::recursive_mutex mutex_;
  std::map<std::string, Handler> filterImprintDic_;
};

}  // namespace larkspur
