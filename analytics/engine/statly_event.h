#pragma once
// StatlyEvent: turns the public recording calls into records. Arguments are checked on the
// caller's thread (a refused call logs why and records nothing); an accepted record is handed
// to the work queue for the engine. Durations are milliseconds.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace larkspur {

// Record kinds and the engine's dispatch types of the recording calls.
inline constexpr int32_t kLKKindGameEvent = 256;
inline constexpr int32_t kLKKindCountEvent = 257;
inline constexpr int32_t kLKKindCalculationEvent = 258;
inline constexpr int32_t kLKTypeEvent = 258;
inline constexpr int32_t kLKTypeEventBegin = 264;
inline constexpr int32_t kLKTypeEventEnd = 265;
inline constexpr int32_t kLKTypeKeyedEventBegin = 266;
inline constexpr int32_t kLKTypeKeyedEventEnd = 267;
inline constexpr int32_t kLKTypePageView = 268;
inline constexpr int32_t kLKTypePageBegin = 269;
inline constexpr int32_t kLKTypePageEnd = 270;

class StatlyEvent {
 public:
  static void event(const std::string& eventId);
  static void event(const std::string& eventId, const std::string& label);
  static void eventDurations(const std::string& eventId, int64_t durations);
  static void eventLabelDurations(const std::string& eventId, const std::string& label, int64_t durations);
  static void eventAttributes(const std::string& eventId, const platform::Value& attributes);
  static void eventAttributesDurations(const std::string& eventId, const platform::Value& attributes,
                                       int64_t durations);
  static void gameEvent(const std::string& eventId, const platform::Value& attributes);
  static void gameEventDurations(const std::string& eventId, const platform::Value& attributes, int64_t durations);
  static void eventCalculation(const std::string& eventId, const platform::Value& attributes, int64_t count);

  static void beginEvent(const std::string& eventId);
  static void endEvent(const std::string& eventId);
  static void beginEvent(const std::string& eventId, const std::string& label);
  static void endEvent(const std::string& eventId, const std::string& label);  // the label is not checked
  static void beginEvent(const std::string& eventId, const std::string& primarykey, const platform::Value& attributes);
  static void endEventPrimarykey(const std::string& eventId, const std::string& primarykey);

  // Manual page views; refused while pages are tracked automatically.
  static void logPageView(const std::string& pageName, int64_t seconds);
  static void beginLogPageView(const std::string& pageName);
  static void endLogPageView(const std::string& pageName);

  // The deep-link event "_$!deep_link" with its link under "_$!link" (at most 1024 characters).
  static void deepLinkEvent(const std::string& eventId, const platform::Value& attributes, int64_t durations);
  static bool deepLinkValidEventID(const std::string& eventId);

  // The common path: key check, id and attribute checks, record by kind, hand-off as `etype`.
  // `args` may hold "label", "du", "attributes", "count" and "primaryKey".
  static void eventJobForBegonia(const std::string& eventId, const platform::Value& args, int32_t flags, int32_t etype,
                                 const std::optional<std::string>& type);
};

}  // namespace larkspur
