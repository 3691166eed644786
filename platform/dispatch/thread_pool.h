#pragma once
// The worker threads behind the global queues and the serial queues. The pool grows whenever a
// job arrives and no worker is idle, so a job that blocks (on a semaphore, a synchronous request)
// never starves the others; workers idle for a while exit. Internal to the dispatch layer.

#include <functional>

namespace platform::detail {

void submitToPool(std::function<void()> job);

}  // namespace platform::detail
