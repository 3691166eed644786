#pragma once
// Views, controllers and windows belong to the main thread. Debug builds stop at a call from any
// other thread, where the mistake is made, rather than at the race it causes later; optimised
// builds check nothing.

#include <cassert>

#include "platform/dispatch/dispatch_queue.h"

#define PLATFORM_ASSERT_MAIN_THREAD() \
  assert(::platform::DispatchQueue::isMainThread() && "a view or view controller was used off the main thread")
