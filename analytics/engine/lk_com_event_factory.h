#pragma once
// LKComEventFactory: fills a new record from a recording call's arguments. Attributes are
// copied only when they are a non-empty dictionary.

#include <cstdint>
#include <string>

#include "analytics/engine/lk_com_event.h"

namespace larkspur {

class LKComEventFactory {
 public:
  static void countEvent(LKComCountEvent& event, const std::string& eventId, const std::string& label,
                         const platform::Value& attributes, int32_t durations, const std::string& primarykey);
  static void calculationEvent(LKComCalculationEvent& event, const std::string& eventId,
                               const platform::Value& attributes, const std::string& counter);
  // A count event of type "gkv".
  static void gameEvent(LKComCountEvent& event, const std::string& eventId, const platform::Value& attributes,
                        int32_t durations);
};

}  // namespace larkspur
