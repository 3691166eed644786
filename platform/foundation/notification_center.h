#pragma once
// NotificationCenter: named notifications delivered synchronously on the posting thread, in the
// order observers were added. An observer may name a notification (empty: every name) and an
// object (null: any sender). Removal takes effect at once, also for a notification being
// delivered right now: an observer removed during delivery (itself or another) is not called
// after its removal returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by identity only
  Value userInfo;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  using Token = uint64_t;

  static NotificationCenter& defaultCenter();

  // Adds an observer; `owner` groups observers for removeObserver(owner) and may be null.
  Token addObserver(const void* owner, const std::string& name, const void* object, Handler handler);
  Token addObserver(const std::string& name, const void* object, Handler handler) {
    return addObserver(nullptr, name, object, std::move(handler));
  }

  void removeObserver(Token token);
  // Every observer added with this owner; or only those for `name` (and `object` when not null).
  void removeObserver(const void* owner);
  void removeObserver(const void* owner, const std::string& name, const void* object = nullptr);

  void postNotification(const Notification& notification);
  void postNotificationName(const std::string& name, const void* object = nullptr, Value userInfo = Value());

 private:
  struct Entry;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  Token nextToken_ = 1;
};

}  // namespace platform
