#pragma once
// LKDispatchEvent: the unit of work handed to the work dispatcher: a type code, a context object
// and, for the recording calls, the record being recorded.

#include <cstdint>
#include <memory>

#include "platform/foundation/value.h"

namespace larkspur {

// What an event record is to the dispatcher: something the receiving component knows how to read.
class LKDispatchRecord {
 public:
  virtual ~LKDispatchRecord() = default;
};

struct LKDispatchEvent {
  int32_t eEventType = 0;
  platform::Value object;                    // dictionaries, numbers, texts; null for none
  std::shared_ptr<LKDispatchRecord> record;  // an event record, for the recording types
  double callTime = 0;                       // milliseconds since 1970 when it was sent
};

}  // namespace larkspur
