/*
 * Wraps a platform reachability object to turn its flags into a 0, 1 or 2 status and to post a
 * notification on every flag change. The factories return null when the platform object cannot be
 * created. The notifier holds only a weak reference to the monitor, and the destructor stops it,
 * so callbacks end with the monitor.
 */
#include "analytics/common/lk_reachability.h"

#include "analytics/common/lk_log_bridge.h"
#include "platform/foundation/notification_center.h"

namespace larkspur {

using platform::Reachability;

LKReachability::LKReachability(std::shared_ptr<Reachability> system) : system_(std::move(system)) {}

LKReachability::~LKReachability() { stopNotifier(); }

std::shared_ptr<LKReachability> LKReachability::reachabilityWithHostName(const std::string& host) {
  auto system = Reachability::forHostName(host);
  return system ? std::make_shared<LKReachability>(system) : nullptr;
}

std::shared_ptr<LKReachability> LKReachability::reachabilityWithAddress(const std::string& address) {
  auto system = Reachability::forAddress(address);
  return system ? std::make_shared<LKReachability>(system) : nullptr;
}

std::shared_ptr<LKReachability> LKReachability::reachabilityForInternetConnection() {
  return reachabilityWithAddress("0.0.0.0");
}

bool LKReachability::startNotifier() {
  std::weak_ptr<LKReachability> weak = weak_from_this();
  // Capturing a weak pointer keeps the callback from extending the monitor's life; once the
  // monitor is gone, the callback posts nothing. startNotifier needs the monitor to be owned by a
  // shared_ptr.
  return system_->start([weak](uint32_t) {
    if (auto self = weak.lock()) {
      platform::NotificationCenter::defaultCenter().postNotificationName(kLKNetworkReachabilityChangedNotification,
                                                                         self.get());
    }
  });
}

void LKReachability::stopNotifier() { system_->stop(); }

int32_t LKReachability::currentReachabilityStatus() const {
  auto flags = system_->flags();
  return flags ? networkStatusForFlags(*flags) : 0;
}

bool LKReachability::connectionRequired() const {
  auto flags = system_->flags();
  return flags && (*flags & Reachability::kConnectionRequired);
}

int32_t LKReachability::networkStatusForFlags(uint32_t flags) {
  // Each flag is shown as its letter, or '-' when the bit is clear.
  auto letter = [flags](uint32_t bit, char c) { return std::string(1, (flags & bit) ? c : '-'); };
  LK_LOG(kLKLogFlagInfo, "Reachability Flag Status: %c%c %c%c%c%c%c%c%c %s\n", letter(Reachability::kIsWWAN, 'W'),
         letter(Reachability::kReachable, 'R'), letter(Reachability::kTransientConnection, 't'),
         letter(Reachability::kConnectionRequired, 'c'), letter(Reachability::kConnectionOnTraffic, 'C'),
         letter(Reachability::kInterventionRequired, 'i'), letter(Reachability::kConnectionOnDemand, 'D'),
         letter(Reachability::kIsLocalAddress, 'l'), letter(Reachability::kIsDirect, 'd'), "networkStatusForFlags");
  // A connection-required link still counts as WiFi (1) when it comes up on demand or on traffic
  // without user intervention. For example, reachable plus connection-required plus on-demand
  // gives 1, and adding intervention-required gives 0. WWAN is checked first, so a reachable
  // cellular link is always 2.
  if (!(flags & Reachability::kReachable)) return 0;
  if (flags & Reachability::kIsWWAN) return 2;
  if (!(flags & Reachability::kConnectionRequired)) return 1;
  bool onDemandOrTraffic = flags & (Reachability::kConnectionOnTraffic | Reachability::kConnectionOnDemand);
  if (onDemandOrTraffic && !(flags & Reachability::kInterventionRequired)) return 1;
  return 0;
}

}  // namespace larkspur
