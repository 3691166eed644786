#pragma once
// StatlyEvent: turns the public recording calls into records. Arguments are checked on the
// caller's thread (a refused call logs why and records nothing); an accepted record is handed
// to the work queue for the engine. Durations are milliseconds.

#include <cstdint>
#include <optional>
#include <string>

#include "analytics/transport/lk_dispatch_event.h"
#include "platform/foundation/value.h"

namespace larkspur {

// Record kinds: what an event record is. Not a dispatch type, though the numbers overlap.
enum class LKRecordKind : int32_t { game = 256, count = 257, calculation = 258 };
inline constexpr LKRecordKind kLKKindGameEvent = LKRecordKind::game;
inline constexpr LKRecordKind kLKKindCountEvent = LKRecordKind::count;
inline constexpr LKRecordKind kLKKindCalculationEvent = LKRecordKind::calculation;

// The engine's dispatch types of the recording calls.
inline constexpr LKDispatchType kLKTypeEvent{258};
inline constexpr LKDispatchType kLKTypeEventBegin{264};
inline constexpr LKDispatchType kLKTypeEventEnd{265};
inline constexpr LKDispatchType kLKTypeKeyedEventBegin{266};
inline constexpr LKDispatchType kLKTypeKeyedEventEnd{267};
inline constexpr LKDispatchType kLKTypePageView{268};
inline constexpr LKDispatchType kLKTypePageBegin{269};
inline constexpr LKDispatchType kLKTypePageEnd{270};

class StatlyEvent {
 public:
  static void event(const std::string& eventId);
  static void event(const std::string& eventId, const std::string& label);
  static void eventDurations(const std::string& eventId, int64_t durations);
  static void eventLabelDurations(const std::string& eventId, const std::string& label, int64_t durations);
  static void eventAttributes(const std::string& eventId, platform::Value attributes);
  static void eventAttributesDurations(const std::string& eventId, platform::Value attributes, int64_t durations);
  static void gameEvent(const std::string& eventId, platform::Value attributes);
  static void gameEventDurations(const std::string& eventId, platform::Value attributes, int64_t durations);
  static void eventCalculation(const std::string& eventId, platform::Value attributes, int64_t count);

  static void beginEvent(const std::string& eventId);
  static void endEvent(const std::string& eventId);
  static void beginEvent(const std::string& eventId, const std::string& label);
  static void endEvent(const std::string& eventId, const std::string& label);  // the label is not checked
  static void beginEvent(const std::string& eventId, const std::string& primarykey, platform::Value attributes);
  static void endEventPrimarykey(const std::string& eventId, const std::string& primarykey);

  // Manual page views; refused while pages are tracked automatically.
  static void logPageView(const std::string& pageName, int64_t seconds);
  static void beginLogPageView(const std::string& pageName);
  static void endLogPageView(const std::string& pageName);

  // The deep-link event "_$!deep_link" with its link under "_$!link" (at most 1024 characters).
  static void deepLinkEvent(const std::string& eventId, platform::Value attributes, int64_t durations);
  static bool deepLinkValidEventID(const std::string& eventId);

  // What a recording call carries besides the event id, typed as the call gave it; each part
  // empty (or 0) when the call has none.
  struct Args {
    platform::Value attributes;
    std::string label;
    int64_t du = 0;  // milliseconds
    std::string count;
    std::string primaryKey;
  };
  // The common path: key check, id and attribute checks, record by kind, hand-off as `etype`.
  static void eventJobForBegonia(const std::string& eventId, Args args, LKRecordKind flags, LKDispatchType etype,
                                 const std::optional<std::string>& type);
};

}  // namespace larkspur
