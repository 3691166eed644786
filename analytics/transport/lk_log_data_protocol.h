#pragma once
// LKLogDataProtocol: a data component of the work dispatcher. It handles the dispatch events that
// name it and, when an envelope is collected, says what it wants sent and drops what was sent.
// Every call arrives on the work queue.

#include <cstdint>

#include "analytics/transport/lk_dispatch_event.h"
#include "platform/foundation/value.h"

namespace larkspur {

class LKLogDataProtocol {
 public:
  virtual ~LKLogDataProtocol() = default;

  // An event of a type that is not one of the dispatcher's own (1 to 6).
  virtual void workEvent(const LKDispatchEvent& event) = 0;
  // Within `maxSize` bytes: {"header": {...}, "content": {...}}, or null or {} for nothing.
  virtual platform::Value setupReportData(int64_t maxSize) = 0;
  // The result of the envelope build that carried this component's data.
  virtual void removeCacheData(const platform::Value& result) = 0;
  // Whether to take part in a collection started for `context`; by default always.
  virtual bool shoudleSetupReportDataWithContext(const platform::Value& context) {
    (void)context;
    return true;
  }
};

}  // namespace larkspur
