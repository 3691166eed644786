/*
 * Holds one replaceable appearance observer for the process behind a mutex. Readers get a shared
 * pointer to it, so they can call it after the lock is released while another thread replaces it.
 */
#include "platform/ui/appearance_observer.h"

#include <mutex>

#include "platform/foundation/no_destructor.h"

namespace platform {

namespace {

struct ObserverSlot {
  std::mutex mutex;
  std::shared_ptr<const AppearanceObserver> observer;
};

ObserverSlot& slot() {
  // Never destroyed, so calls made late in process exit still find the slot.
  static NoDestructor<ObserverSlot> instance;
  return *instance;
}

}  // namespace

void setAppearanceObserver(AppearanceObserver observer) {
  // An empty function is stored as null, so readers test only the pointer.
  auto installed = observer ? std::make_shared<const AppearanceObserver>(std::move(observer)) : nullptr;
  std::lock_guard lock(slot().mutex);
  slot().observer = std::move(installed);
}

std::shared_ptr<const AppearanceObserver> appearanceObserver() {
  std::lock_guard lock(slot().mutex);
  return slot().observer;
}

}  // namespace platform
