#pragma once
// LKDispatchEvent: the unit of work handed to the work dispatcher: a type code, a context object
// and, for the recording calls, the record being recorded.

#include <cstdint>
#include <memory>

#include "platform/foundation/value.h"

namespace larkspur {

// A dispatch event's type: the dispatcher's own (1 to 6, lk_work_dispatch.h) or a component's
// (the engine's from 256 on). A type of its own, so that a record kind or any other number cannot
// be passed for one; each layer names its types as constants (`LKDispatchType{258}`).
enum class LKDispatchType : int32_t {};

constexpr int32_t typeCode(LKDispatchType type) { return static_cast<int32_t>(type); }

// What an event record is to the dispatcher: something the receiving component knows how to read.
class LKDispatchRecord {
 public:
  virtual ~LKDispatchRecord() = default;
};

struct LKDispatchEvent {
  LKDispatchType eEventType{};
  platform::Value object;                    // dictionaries, numbers, texts; null for none
  std::shared_ptr<LKDispatchRecord> record;  // an event record, for the recording types
  double callTime = 0;                       // milliseconds since 1970 when it was sent
};

}  // namespace larkspur
