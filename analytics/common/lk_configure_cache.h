#pragma once
// LKConfigureCache: the library's settings store. Class methods keep persistent settings in the
// standard user defaults (written through at once), counters, an in-memory cache and keychain
// items. The shared instance carries the start-up configuration and watches the network and the
// application's activation, turning the network's return into a wake-up for the uploader.
//
// Threads: any thread. The start-up configuration is guarded by one lock, the switches and the
// network status are atomics; notifications are posted and the flush handler called outside the
// lock. The first network status is announced once the shared instance exists, never from its
// constructor, so a listener may use the instance.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/operation_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "platform/ui/application.h"

namespace larkspur {

class LKReachability;

// Posted after every reachability change with the new status (0, 1, 2) as user info "status".
inline const std::string kLKReachabilityChangedNotificationFromLKCommon =
    "kLKReachabilityChangedNotificationFromLKCommon";

class LKConfigureCache {
 public:
  static LKConfigureCache& sharedInstance();
  ~LKConfigureCache();

  // ---- settings (class methods) ----
  static platform::Value objectWithKey(const std::string& key);
  // Nothing for a null object or an empty key.
  static void setObject(const platform::Value& object, const std::string& key);
  static void removeObjectForKey(const std::string& key);

  static void incCounterForKey(const std::string& key);
  static void accumulateCount(int32_t count, const std::string& key);
  static void resetCounterWithKey(const std::string& key);
  // The stored integer (1 when absent), storing it + 1: a fresh key answers 1, 2, 3...
  static int64_t counterThenIncWithKey(const std::string& key);

  static platform::Value memoryCacheObjectWithKey(const std::string& key);
  static void memoryCacheObject(const platform::Value& object, const std::string& key);

  // Keychain items whose service and account are both the item name, holding a keyed archive.
  static void setSaveObject(const platform::Value& object, const std::string& itemName);
  static platform::Value objectForKey(const std::string& itemName);
  static void keyChainSave(const std::string& value, const std::string& dictionaryKey, const std::string& itemName);
  static std::optional<std::string> keyChainLoad(const std::string& dictionaryKey, const std::string& itemName);
  static platform::Value getKeychainQuery(const std::string& itemName);

  // ---- start-up configuration ----
  std::optional<std::string> appkey() const;
  void setAppkey(std::optional<std::string> appkey);
  std::string channel() const;
  void setChannel(std::string channel);
  std::string wraperType() const;
  void setWraperType(std::string type);
  std::string wraperVersion() const;
  void setWraperVersion(std::string version);
  // The application's version as the host gave it (LKConfigure::setAppVersion); empty when it
  // gave none.
  std::string appVersion() const;
  void setAppVersion(std::string version);
  bool encryptEnabled() const { return encryptEnabled_; }
  void setEncryptEnabled(bool on) { encryptEnabled_ = on; }
  bool logEnabled() const { return logEnabled_; }
  void setLogEnabled(bool on) { logEnabled_ = on; }
  // YES means analytics is switched off.
  bool aEnabled() const { return aEnabled_; }
  void setAEnabled(bool on) { aEnabled_ = on; }
  platform::OperationQueue& slnetworkerQueue() { return slnetworkerQueue_; }

  // ---- network part ----
  int32_t eNetStatus() const { return eNetStatus_; }
  void setENetStatus(int32_t status) { eNetStatus_ = status; }
  std::shared_ptr<LKReachability> internetReachability() const;
  platform::BackgroundTaskIdentifier backgroundTaskIdentifier() const;

  void monitorNetwork();
  void updateReachability(const std::shared_ptr<LKReachability>& reachability);
  void appActivate();
  void appInactivate();
  void beginBackgroundTask();
  void endBackgroundTask();
  // Sends the secondary channel's waiting files; the channel installs the work when it starts.
  void flushStatelessFile();
  static void setStatelessFlushHandler(std::function<void()> handler);
  // An idle point ("lkReachability": the network came back; "lkAppActivate": the application
  // became active with a network) goes to the handler the work dispatcher installs when it is
  // made; one that comes earlier waits for it (the latest only: each asks for the same
  // collection). The handler runs on the announcing thread, outside every lock here.
  static void announceIdlePoint(const std::string& idleFrom);
  static void setIdlePointHandler(std::function<void(const std::string&)> handler);

 private:
  LKConfigureCache();
  void reachabilityChanged(const platform::Notification& notification);

  mutable std::mutex mutex_;
  std::optional<std::string> appkey_;
  std::string channel_ = "App Store";
  std::string wraperType_ = "native";
  std::string wraperVersion_;
  std::string appVersion_;
  std::atomic<bool> encryptEnabled_{false};
  std::atomic<bool> logEnabled_{false};
  std::atomic<bool> aEnabled_{false};
  std::atomic<int32_t> eNetStatus_{0};
  platform::OperationQueue slnetworkerQueue_;
  std::shared_ptr<LKReachability> internetReachability_;
  platform::BackgroundTaskIdentifier backgroundTask_ = platform::kBackgroundTaskInvalid;
};

}  // namespace larkspur
