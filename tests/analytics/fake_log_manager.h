#pragma once
// A stand-in for the outside log manager: it keeps a level mask per component and records each
// message it is asked to log as "<component>/<flag>: <text>", and the message's key (its tag).
// Messages may come from any thread.

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/common/lk_log_bridge.h"
#include "platform/runtime/class_registry.h"

namespace library_testing {

class FakeLogManager {
 public:
  // `resetBridge` false keeps what the bridge remembers (registrations waiting for a manager);
  // `allLevels` switches every level of both components on.
  explicit FakeLogManager(bool resetBridge = true, bool allLevels = false)
      : registration_(larkspur::kLKLogManagerClass,
                      {{"registerLKCommonComponent:withPrefixName:withComponentVersion:",
                        [this](const std::vector<platform::Value>& a) {
                          std::lock_guard lock(mutex_);
                          registered.push_back(a[1].get<std::string>() + " " + a[2].get<std::string>());
                          return platform::Value(true);
                        }},
                       {"setLKCommonComponent:withLogLevel:",
                        [this](const std::vector<platform::Value>& a) {
                          std::lock_guard lock(mutex_);
                          masks[a[0].get<int64_t>()] = a[1].get<uint64_t>();
                          return platform::Value(true);
                        }},
                       {"checkValidCommonLogLevel:withLogFlag:",
                        [this](const std::vector<platform::Value>& a) {
                          std::lock_guard lock(mutex_);
                          return platform::Value((masks[a[0].get<int64_t>()] & a[1].get<uint64_t>()) != 0);
                        }},
                       {"log:flag:context:file:function:line:tag:format:args:component:",
                        [this](const std::vector<platform::Value>& a) {
                          std::lock_guard lock(mutex_);
                          lines.push_back(std::to_string(a[9].get<int64_t>()) + "/" +
                                          std::to_string(a[1].get<int64_t>()) + ": " + a[7].get<std::string>());
                          keys.push_back(a[6].is_string() ? a[6].get<std::string>() : "");
                          return platform::Value();
                        }}}) {
    if (resetBridge) larkspur::LKLogBridge::resetForTesting();
    if (allLevels) {
      masks[larkspur::kLKComponentCommon] = larkspur::kLKLogLevelAll;
      masks[larkspur::kLKComponentAnalytics] = larkspur::kLKLogLevelAll;
    }
  }
  ~FakeLogManager() { larkspur::LKLogBridge::resetForTesting(); }

  // The lines logged so far (a copy, safe while other threads log).
  std::vector<std::string> snapshot() const {
    std::lock_guard lock(mutex_);
    return lines;
  }
  // True when some message's key is `text`, or its text (after the "<component>/<flag>: " head)
  // starts with `text`.
  bool logged(const std::string& text) const {
    std::lock_guard lock(mutex_);
    if (std::find(keys.begin(), keys.end(), text) != keys.end()) return true;
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      auto head = line.find(": ");
      return head != std::string::npos && line.compare(head + 2, text.size(), text) == 0;
    });
  }
  // How many messages had this key.
  size_t loggedCount(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(keys.begin(), keys.end(), key));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines.clear();
    keys.clear();
  }

  std::map<int64_t, uint64_t> masks;
  std::vector<std::string> registered;
  std::vector<std::string> lines;
  std::vector<std::string> keys;

 private:
  mutable std::mutex mutex_;
  platform::ScopedClass registration_;
};

}  // namespace library_testing
