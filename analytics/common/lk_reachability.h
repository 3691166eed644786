#pragma once
// LKReachability: the library's network reachability monitor. Its notifier posts
// "kLKNetworkReachabilityChangedNotification" (object: this monitor) on the default notification
// center, on the run loop of the thread that started it, whenever the flags change.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/reachability.h"

namespace larkspur {

inline const std::string kLKNetworkReachabilityChangedNotification = "kLKNetworkReachabilityChangedNotification";

class LKReachability : public std::enable_shared_from_this<LKReachability> {
 public:
  static std::shared_ptr<LKReachability> reachabilityWithHostName(const std::string& host);
  static std::shared_ptr<LKReachability> reachabilityWithAddress(const std::string& address);
  static std::shared_ptr<LKReachability> reachabilityForInternetConnection();

  bool startNotifier();
  void stopNotifier();
  // 0 not reachable, 1 WiFi, 2 cellular; 0 when the flags cannot be read.
  int32_t currentReachabilityStatus() const;
  bool connectionRequired() const;
  // The status for a set of flag bits; logs the flags at info level.
  static int32_t networkStatusForFlags(uint32_t flags);

  explicit LKReachability(std::shared_ptr<platform::Reachability> system);
  ~LKReachability();

 private:
  std::shared_ptr<platform::Reachability> system_;
};

}  // namespace larkspur
