/*
 * Holds one process-wide receiver for dispatch events behind a mutex. A sender copies the receiver
 * under the lock and calls the copy outside it, so the receiver may set a new receiver without
 * deadlock.
 */
#include "analytics/transport/lk_dispatch_event.h"

#include <mutex>

namespace larkspur {
namespace {

std::mutex& receiverMutex() {
  static std::mutex mutex;
  return mutex;
}
LKDispatchEventReceiver& receiverSlot() {
  // Allocated and never freed, so a send during process exit still finds a valid slot.
  static auto* receiver = new LKDispatchEventReceiver;
  return *receiver;
}

}  // namespace

void lkSetDispatchEventReceiver(LKDispatchEventReceiver receiver) {
  std::lock_guard lock(receiverMutex());
  receiverSlot() = std::move(receiver);
}

void lkSendDispatchEvent(int64_t type, platform::Value object) {
  LKDispatchEventReceiver receiver;
  {
    std::lock_guard lock(receiverMutex());
    receiver = receiverSlot();
  }
  // With no receiver set, the event is dropped.
  if (receiver) receiver(LKDispatchEvent{type, std::move(object)});
}

}  // namespace larkspur
