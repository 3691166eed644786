#pragma once
// The library's serial work queue as the layers below its owner, the work dispatcher, see it: its
// label and key, and the check that a caller runs on it. Methods whose contract says "work queue
// only" start with LK_ASSERT_ON_WORK_QUEUE(), which stops a build with assertions (the test build
// keeps them) at a call from any other thread; optimised builds check nothing.

#include <cassert>

namespace larkspur {

inline constexpr const char* kLKWorkQueueLabel = "serial.larkspur.sdk.queue";

// The queue-specific key under which the work queue names its dispatcher.
extern const char kLKWorkQueueKey;

// True when the caller runs on the work queue.
bool isOnWorkQueue();

}  // namespace larkspur

#define LK_ASSERT_ON_WORK_QUEUE() \
  assert(::larkspur::isOnWorkQueue() && "a work-queue-only method was called off the work queue")
