#pragma once
// LKDispatchEvent: the unit of work handed to the work dispatcher, a type code and an object.
// Senders call lkSendDispatchEvent; the dispatcher installs itself as the receiver when it
// starts. Until one is installed, events are dropped (they only wake the uploader).

#include <cstdint>
#include <functional>

#include "platform/foundation/value.h"

namespace larkspur {

struct LKDispatchEvent {
  int64_t eEventType = 0;
  platform::Value object;
};

using LKDispatchEventReceiver = std::function<void(const LKDispatchEvent&)>;

void lkSetDispatchEventReceiver(LKDispatchEventReceiver receiver);
void lkSendDispatchEvent(int64_t type, platform::Value object);

}  // namespace larkspur
