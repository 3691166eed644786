// The network and activation part of LKConfigureCache.

#include "analytics/common/lk_collection_hosts.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_reachability.h"
#include "analytics/common/lk_utils.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

namespace {

// Guards flushHandler; flushStatelessFile copies the handler under this lock and calls it after
// releasing it, so a handler that replaces itself through setStatelessFlushHandler does not block
// on the lock.
std::mutex& flushMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& flushHandler() {
  static platform::NoDestructor<std::function<void()>> handler;
  return *handler;
}

// The idle handler, and the idle point that came before anyone handled them: the network can
// come back before the dispatcher exists, and that wake-up must not be lost.
struct IdleSlot {
  // Guards both fields below; announceIdlePoint and setIdlePointHandler read and write them only
  // while holding it.
  std::mutex mutex;
  std::function<void(const std::string&)> handler;
  // Only the latest unhandled idle point is kept: each announce made while no handler is set
  // overwrites the one before.
  std::optional<std::string> waiting;
};
IdleSlot& idleSlot() {
  static platform::NoDestructor<IdleSlot> slot;
  return *slot;
}

}  // namespace

LKConfigureCache& LKConfigureCache::sharedInstance() {
  // Lives for the process: observers and the network watcher hold on to it.
  static platform::NoDestructor<LKConfigureCache> instance([] { return LKConfigureCache(); });
  return *instance;
}

// The stored appkey is taken only when present and non-empty; otherwise appkey_ keeps its default
// value.
LKConfigureCache::LKConfigureCache() {
  auto stored = platform::stringOf(objectWithKey("appkey"));
  if (stored && !stored->empty()) appkey_ = stored;
  // One operation at a time, so work queued on slnetworkerQueue_ runs in order.
  slnetworkerQueue_.setMaxConcurrentOperationCount(1);
  monitorNetwork();
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, platform::kApplicationDidBecomeActiveNotification, &platform::Application::shared(),
                     [this](const platform::Notification&) { appActivate(); });
  center.addObserver(this, platform::kApplicationWillResignActiveNotification, &platform::Application::shared(),
                     [this](const platform::Notification&) { appInactivate(); });
}

// Removes every observer registered with this object as observer, the reachability one from
// monitorNetwork included.
LKConfigureCache::~LKConfigureCache() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

std::shared_ptr<LKReachability> LKConfigureCache::internetReachability() const {
  std::lock_guard lock(mutex_);
  return internetReachability_;
}

platform::BackgroundTaskIdentifier LKConfigureCache::backgroundTaskIdentifier() const {
  std::lock_guard lock(mutex_);
  return backgroundTask_;
}

// The observer is added before startNotifier, so the first change the notifier posts is not
// missed; when no reachability object can be made, eNetStatus_ keeps the accessStatus value and no
// first status is announced.
void LKConfigureCache::monitorNetwork() {
  eNetStatus_ = LKUtils::accessStatus();
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kLKNetworkReachabilityChangedNotification, nullptr,
      [this](const platform::Notification& notification) { reachabilityChanged(notification); });
  auto reachability = LKReachability::reachabilityForInternetConnection();
  {
    std::lock_guard lock(mutex_);
    internetReachability_ = reachability;
  }
  if (!reachability) return;
  reachability->startNotifier();
  // The first status is announced on the main queue, where later changes arrive too, once the
  // shared instance exists: its listeners (the uploader, the secondary channel) reach for it.
  platform::DispatchQueue::main()->async([this, reachability] { updateReachability(reachability); });
}

// Our own reachability object is re-read through updateReachability, which may apply the loopback
// rule; another LKReachability's status is taken as is; a notification with a null object is
// ignored.
void LKConfigureCache::reachabilityChanged(const platform::Notification& notification) {
  auto reachability = internetReachability();
  if (reachability && notification.object == reachability.get()) {
    updateReachability(reachability);
  } else if (auto* other = static_cast<const LKReachability*>(notification.object)) {
    eNetStatus_ = other->currentReachabilityStatus();
    updateReachability(nullptr);
  }
}

// A null argument re-announces the status already in eNetStatus_. Example: the reachability
// reports 0, accessStatus is 1 and the collection host is on loopback, so the status becomes 1,
// the idle point is announced and the stateless files are flushed. Any value other than 1 or 2
// only posts the notification, which carries the status in every case.
void LKConfigureCache::updateReachability(const std::shared_ptr<LKReachability>& reachability) {
  if (reachability) {
    int32_t status = reachability->currentReachabilityStatus();
    // A collection host on this machine is reached without any other network.
    if (status == 0 && LKUtils::accessStatus() == 1 && LKCollectionHosts::current().onLoopback()) status = 1;
    eNetStatus_ = status;
  }
  int32_t status = eNetStatus_;
  if (status == 0) LK_LOG(kLKLogFlagWarning, "common_network_warn1");
  if (status == 1 || status == 2) {
    announceIdlePoint("lkReachability");
    flushStatelessFile();
  }
  platform::NotificationCenter::defaultCenter().postNotificationName(kLKReachabilityChangedNotificationFromLKCommon,
                                                                     nullptr, Value{{"status", status}});
}

// The background task is ended first, whether or not the network is reachable.
void LKConfigureCache::appActivate() {
  endBackgroundTask();
  if (LKUtils::accessStatus() != 0) {
    announceIdlePoint("lkAppActivate");
    flushStatelessFile();
  }
}

void LKConfigureCache::appInactivate() { beginBackgroundTask(); }

// At most one background task is held at a time; the expiry callback ends it through
// endBackgroundTask, which resets the identifier.
void LKConfigureCache::beginBackgroundTask() {
  std::lock_guard lock(mutex_);
  if (backgroundTask_ != platform::kBackgroundTaskInvalid) return;
  backgroundTask_ = platform::Application::shared().beginBackgroundTask([this] { endBackgroundTask(); });
}

// Resetting to the invalid identifier lets the next resign begin a new task.
void LKConfigureCache::endBackgroundTask() {
  std::lock_guard lock(mutex_);
  if (backgroundTask_ == platform::kBackgroundTaskInvalid) return;
  platform::Application::shared().endBackgroundTask(backgroundTask_);
  backgroundTask_ = platform::kBackgroundTaskInvalid;
}

void LKConfigureCache::flushStatelessFile() {
  std::function<void()> handler;
  {
    std::lock_guard lock(flushMutex());
    handler = flushHandler();
  }
  if (handler) handler();
}

// With no handler set, the point is kept for setIdlePointHandler to deliver; the handler is called
// outside the slot's lock.
void LKConfigureCache::announceIdlePoint(const std::string& idleFrom) {
  std::function<void(const std::string&)> handler;
  {
    auto& slot = idleSlot();
    std::lock_guard lock(slot.mutex);
    if (!slot.handler) {
      slot.waiting = idleFrom;
      return;
    }
    handler = slot.handler;
  }
  handler(idleFrom);
}

// Setting a non-null handler delivers any waiting point once, since the exchange clears it.
// Clearing the handler leaves a waiting point where it is.
void LKConfigureCache::setIdlePointHandler(std::function<void(const std::string&)> handler) {
  std::optional<std::string> waiting;
  {
    auto& slot = idleSlot();
    std::lock_guard lock(slot.mutex);
    slot.handler = handler;
    if (handler) waiting = std::exchange(slot.waiting, std::nullopt);
  }
  if (waiting) handler(*waiting);
}

// An empty handler turns flushStatelessFile into a no-op.
void LKConfigureCache::setStatelessFlushHandler(std::function<void()> handler) {
  std::lock_guard lock(flushMutex());
  flushHandler() = std::move(handler);
}

}  // namespace larkspur
