/*
 * Defines the work queue's key, whose address rather than its value identifies the queue, and the
 * check that the current queue carries it.
 */
#include "analytics/common/lk_work_queue.h"

#include "platform/dispatch/dispatch_queue.h"

namespace larkspur {

const char kLKWorkQueueKey = 0;

bool isOnWorkQueue() { return platform::DispatchQueue::currentSpecific(&kLKWorkQueueKey) != nullptr; }

}  // namespace larkspur
