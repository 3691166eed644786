#include "platform/foundation/notification_center.h"

#include <algorithm>
#include <atomic>

#include "platform/foundation/no_destructor.h"

namespace platform {

// Held by shared_ptr so a delivery's snapshot keeps an entry alive after it is erased. The atomic
// flag lets a delivery see a removal made on another thread or by a handler.
struct NotificationCenter::Entry {
  Token token;
  const void* owner;
  std::string name;
  const void* object;
  Handler handler;
  std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: exit handlers post the end of the application's life.
  static NoDestructor<NotificationCenter> center;
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const void* owner, const std::string& name,
                                                          const void* object, Handler handler) {
  // An empty handler gets token 0, which is never issued because tokens start at 1. Removing token
  // 0 therefore removes nothing.
  if (!handler) return 0;
  auto entry = std::make_shared<Entry>();
  entry->owner = owner;
  entry->name = name;
  entry->object = object;
  entry->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  // The token is assigned under the lock, so tokens are unique and rise in the order observers
  // were added.
  entry->token = nextToken_++;
  entries_.push_back(entry);
  return entry->token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& entry) {
    if (entry->token != token) return false;
    // The flag is set before the entry leaves the list, so a snapshot already taken by
    // postNotification skips it.
    entry->removed = true;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* owner) {
  if (!owner) return;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& entry) {
    if (entry->owner != owner) return false;
    entry->removed = true;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name, const void* object) {
  if (!owner) return;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& entry) {
    // An empty name or null object in the request acts as a wildcard here. It does not look for
    // observers registered with an empty name or null object.
    bool match = entry->owner == owner && (name.empty() || entry->name == name) &&
                 (object == nullptr || entry->object == object);
    if (match) entry->removed = true;
    return match;
  });
}

void NotificationCenter::postNotification(const Notification& notification) {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      // An observer's empty name or null object matches every notification name or sender.
      bool nameMatches = entry->name.empty() || entry->name == notification.name;
      bool objectMatches = entry->object == nullptr || entry->object == notification.object;
      if (nameMatches && objectMatches) targets.push_back(entry);
    }
  }
  // Handlers run without the lock, so they may add or remove observers and post again.
  for (const auto& entry : targets) {
    // The flag is checked right before each call, so an observer removed by an earlier handler in
    // this same delivery is not called.
    if (!entry->removed) entry->handler(notification);
  }
}

void NotificationCenter::postNotificationName(const std::string& name, const void* object, Value userInfo) {
  postNotification(Notification{name, object, std::move(userInfo)});
}

}  // namespace platform
