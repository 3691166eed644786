/*
 * Fills an event record in place from a recording call's arguments. countEvent always sets the
 * duration and id, but sets label, attributes and key only when they are non-empty, so an empty
 * argument leaves that field as it already was. gameEvent marks the record with type "gkv" and
 * then goes through countEvent with an empty label and key.
 */
#include "analytics/engine/lk_com_event_factory.h"

namespace larkspur {

using platform::Value;

namespace {
void copyAttributes(LKComEvent& event, const Value& attributes) {
  // Attributes that are not an object, or are empty, leave event.values untouched rather than
  // clearing it.
  if (attributes.is_object() && !attributes.empty()) event.values = attributes;
}
}  // namespace

void LKComEventFactory::countEvent(LKComCountEvent& event, const std::string& eventId, const std::string& label,
                                   const Value& attributes, int32_t durations, const std::string& primarykey) {
  event.du = durations;
  event.event_id = eventId;
  if (!label.empty()) event.label = label;
  copyAttributes(event, attributes);
  if (!primarykey.empty()) event.key = primarykey;
}

void LKComEventFactory::calculationEvent(LKComCalculationEvent& event, const std::string& eventId,
                                         const Value& attributes, const std::string& counter) {
  event.ct = counter;
  event.event_id = eventId;
  copyAttributes(event, attributes);
}

void LKComEventFactory::gameEvent(LKComCountEvent& event, const std::string& eventId, const Value& attributes,
                                  int32_t durations) {
  event.type = "gkv";
  countEvent(event, eventId, "", attributes, durations, "");
}

}  // namespace larkspur
