#pragma once
// LKComDebugEvent: debug events, sent at once over the secondary channel rather than stored.
// At most one every 500 milliseconds gets through; the time of the last one is shared by all
// threads.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/foundation/value.h"

namespace larkspur {

class LKComDebugEvent {
 public:
  static LKComDebugEvent& sharedInstance();

  // Checks the id and attributes, drops a call within 500 ms of the previous accepted one, and
  // hands the event to the secondary channel for `pathUrl`. `header` is not used. Answers
  // whether the event was accepted.
  static bool onDebugEvent(const std::string& eventId, const platform::Value& attributes, const platform::Value& header,
                           const std::string& pathUrl);

  uint64_t ts() const { return ts_; }

 private:
  LKComDebugEvent() = default;
  std::atomic<uint64_t> ts_{0};  // milliseconds since 1970 of the last accepted call
};

}  // namespace larkspur
