/*
 * Holds the process-wide store context behind a mutex. Installing null puts back a default
 * context, so lkStoreContext never returns an empty pointer.
 */
#include "analytics/store/lk_store_context.h"
#include "platform/foundation/no_destructor.h"

#include <mutex>

namespace larkspur {
namespace {

std::mutex& contextMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<LKStoreContext>& contextSlot() {
  // Starts with a default context, so readers find one before any part installs its own.
  static platform::NoDestructor<std::shared_ptr<LKStoreContext>> slot(std::make_shared<LKStoreContext>());
  return *slot;
}

}  // namespace

void lkSetStoreContext(std::shared_ptr<LKStoreContext> context) {
  std::lock_guard lock(contextMutex());
  contextSlot() = context ? std::move(context) : std::make_shared<LKStoreContext>();
}

std::shared_ptr<LKStoreContext> lkStoreContext() {
  std::lock_guard lock(contextMutex());
  return contextSlot();
}

}  // namespace larkspur
