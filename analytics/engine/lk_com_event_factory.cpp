#include "analytics/engine/lk_com_event_factory.h"

namespace larkspur {

using platform::Value;

namespace {
void takeAttributes(LKComEvent& event, Value&& attributes) {
  if (attributes.is_object() && !attributes.empty()) event.values = std::move(attributes);
}
}  // namespace

void LKComEventFactory::countEvent(LKComCountEvent& event, const std::string& eventId, const std::string& label,
                                   Value attributes, int32_t durations, const std::string& primarykey) {
  event.du = durations;
  event.event_id = eventId;
  if (!label.empty()) event.label = label;
  takeAttributes(event, std::move(attributes));
  if (!primarykey.empty()) event.key = primarykey;
}

void LKComEventFactory::calculationEvent(LKComCalculationEvent& event, const std::string& eventId, Value attributes,
                                         const std::string& counter) {
  event.ct = counter;
  event.event_id = eventId;
  takeAttributes(event, std::move(attributes));
}

void LKComEventFactory::gameEvent(LKComCountEvent& event, const std::string& eventId, Value attributes,
                                  int32_t durations) {
  event.type = "gkv";
  countEvent(event, eventId, "", std::move(attributes), durations, "");
}

}  // namespace larkspur
