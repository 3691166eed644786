/*
 * Implements the public recording calls of StatlyEvent. Each event call packs its optional label,
 * attributes, duration, count or primary key into Args and goes through eventJobForBegonia. That
 * method checks the app key, event id and attributes, builds a count, game or calculation record
 * through LKComEventFactory, and hands it to LKWorkDispatch with the engine as its target.
 * Page-view calls build no record: they send the page name, or an array of name, duration and
 * time, as the dispatch object. The deep-link call has its own checks and records a plain count
 * event.
 */
#include "analytics/engine/statly_event.h"

#include <limits>
#include <memory>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/engine/lk_com_check_event.h"
#include "analytics/engine/lk_com_event_factory.h"
#include "analytics/engine/statly_app.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/foundation/utf8.h"

namespace larkspur {

using platform::Value;

namespace {

// deepLinkEvent counts the link against this limit in UTF-16 units, and also passes it to its
// refusal logs as the limit to report.
constexpr size_t kLKDeepLinkMaxCharacters = 1024;

// Every hand-off goes to the engine's shared instance. Page calls pass only `object`; event calls
// pass a null object and the record.
void send(LKDispatchType type, Value object, std::shared_ptr<LKDispatchRecord> record = nullptr) {
  LKWorkDispatch::sendEvent(std::move(object), type, &StatlyInternal::sharedInstance(), std::move(record));
}

using Args = StatlyEvent::Args;

// Args for a label-only call; duration, attributes, count and primary key stay empty.
Args labelled(const std::string& label) {
  Args args;
  args.label = label;
  return args;
}

// The arguments of a call with attributes; the attributes are moved, never copied.
Args withAttributes(Value&& attributes, int64_t durations = 0) {
  Args args;
  args.attributes = std::move(attributes);
  // Negative durations are clamped: -250 becomes 0, while 1500 stays 1500.
  args.du = durations > 0 ? durations : 0;
  return args;
}

// True means the manual page call must be refused. The warning is logged on every refused call,
// not just the first.
bool pagesAreAutomatic() {
  if (!StatlyApp::sharedInstance().autoPageEnabled()) return false;
  LK_LOG(kLKLogFlagWarning, "analytics_init_warn27");
  return true;
}

}  // namespace

// The checks run in order and the first failure ends the call: no app key (logged), then an
// invalid id, then attribute filtering. Filtering runs only for a non-empty object, so a null or
// empty Value passes without it.
void StatlyEvent::eventJobForBegonia(const std::string& eventId, Args args, LKRecordKind flags, LKDispatchType etype,
                                     const std::optional<std::string>& type) {
  if (!LKConfigureCache::sharedInstance().appkey()) {
    LK_LOG(kLKLogFlagWarning, "analytics_init_warn29");
    return;
  }
  if (!LKComCheckEvent::validEventID(eventId)) return;
  Value& attributes = args.attributes;
  bool hasAttributes = attributes.is_object() && !attributes.empty();
  if (hasAttributes && !LKComCheckEvent::filterAttributes(attributes, type)) return;

  const std::string& label = args.label;
  auto du = static_cast<int32_t>(args.du);
  LKRecordReturn::freeReturned();
  std::shared_ptr<LKComEvent> record;
  // Only the three record kinds are built; any other kind returns with nothing sent. Label and
  // primary key reach only plain count events; game events take attributes and duration, and
  // calculation events take attributes and the count string.
  if (flags == kLKKindCalculationEvent) {
    auto event = std::make_shared<LKComCalculationEvent>();
    LKComEventFactory::calculationEvent(*event, eventId, std::move(attributes), args.count);
    record = event;
  } else if (flags == kLKKindCountEvent || flags == kLKKindGameEvent) {
    auto event = std::make_shared<LKComCountEvent>();
    if (flags == kLKKindGameEvent) {
      LKComEventFactory::gameEvent(*event, eventId, std::move(attributes), du);
    } else {
      LKComEventFactory::countEvent(*event, eventId, label, std::move(attributes), du, args.primaryKey);
    }
    record = event;
  } else {
    return;
  }
  // The record travels as the dispatch record with a null object. workEvent routes by `etype`, so
  // begin and end calls reuse this count-event path.
  send(etype, Value(), std::move(record));
}

void StatlyEvent::event(const std::string& eventId) {
  eventJobForBegonia(eventId, Args(), kLKKindCountEvent, kLKTypeEvent, std::nullopt);
}

void StatlyEvent::event(const std::string& eventId, const std::string& label) {
  if (!LKComCheckEvent::validLabel(label)) return;
  eventJobForBegonia(eventId, labelled(label), kLKKindCountEvent, kLKTypeEvent, std::nullopt);
}

void StatlyEvent::eventDurations(const std::string& eventId, int64_t durations) {
  eventJobForBegonia(eventId, withAttributes(Value(), durations), kLKKindCountEvent, kLKTypeEvent, std::nullopt);
}

void StatlyEvent::eventLabelDurations(const std::string& eventId, const std::string& label, int64_t durations) {
  if (!LKComCheckEvent::validLabel(label)) return;
  Args args = labelled(label);
  // The same clamp as withAttributes, applied here because the label call builds its own Args.
  args.du = durations > 0 ? durations : 0;
  eventJobForBegonia(eventId, std::move(args), kLKKindCountEvent, kLKTypeEvent, std::nullopt);
}

void StatlyEvent::eventAttributes(const std::string& eventId, Value attributes) {
  eventJobForBegonia(eventId, withAttributes(std::move(attributes)), kLKKindCountEvent, kLKTypeEvent, std::nullopt);
}

void StatlyEvent::eventAttributesDurations(const std::string& eventId, Value attributes, int64_t durations) {
  eventJobForBegonia(eventId, withAttributes(std::move(attributes), durations), kLKKindCountEvent, kLKTypeEvent,
                     std::nullopt);
}

void StatlyEvent::gameEvent(const std::string& eventId, Value attributes) {
  eventJobForBegonia(eventId, withAttributes(std::move(attributes)), kLKKindGameEvent, kLKTypeEvent, std::nullopt);
}

void StatlyEvent::gameEventDurations(const std::string& eventId, Value attributes, int64_t durations) {
  eventJobForBegonia(eventId, withAttributes(std::move(attributes), durations), kLKKindGameEvent, kLKTypeEvent,
                     std::nullopt);
}

void StatlyEvent::eventCalculation(const std::string& eventId, Value attributes, int64_t count) {
  Args args = withAttributes(std::move(attributes));
  // The count is carried as its decimal text: 12 becomes "12".
  args.count = std::to_string(count);
  eventJobForBegonia(eventId, std::move(args), kLKKindCalculationEvent, kLKTypeEvent, std::nullopt);
}

void StatlyEvent::beginEvent(const std::string& eventId) {
  eventJobForBegonia(eventId, Args(), kLKKindCountEvent, kLKTypeEventBegin, std::nullopt);
}

void StatlyEvent::endEvent(const std::string& eventId) {
  eventJobForBegonia(eventId, Args(), kLKKindCountEvent, kLKTypeEventEnd, std::nullopt);
}

void StatlyEvent::beginEvent(const std::string& eventId, const std::string& label) {
  if (!LKComCheckEvent::validLabel(label)) return;
  eventJobForBegonia(eventId, labelled(label), kLKKindCountEvent, kLKTypeEventBegin, std::nullopt);
}

void StatlyEvent::endEvent(const std::string& eventId, const std::string& label) {
  eventJobForBegonia(eventId, labelled(label), kLKKindCountEvent, kLKTypeEventEnd, std::nullopt);
}

void StatlyEvent::beginEvent(const std::string& eventId, const std::string& primarykey, Value attributes) {
  Args args = withAttributes(std::move(attributes));
  args.primaryKey = primarykey;
  eventJobForBegonia(eventId, std::move(args), kLKKindCountEvent, kLKTypeKeyedEventBegin, std::nullopt);
}

void StatlyEvent::endEventPrimarykey(const std::string& eventId, const std::string& primarykey) {
  Args args;
  args.primaryKey = primarykey;
  eventJobForBegonia(eventId, std::move(args), kLKKindCountEvent, kLKTypeKeyedEventEnd, std::nullopt);
}

void StatlyEvent::logPageView(const std::string& pageName, int64_t seconds) {
  // The refusal comes before any argument check, so bad arguments are not reported while pages are
  // automatic.
  if (pagesAreAutomatic()) return;
  // Seconds past what milliseconds can hold are as wrong as none.
  if (LKUtils::isEmptyString(pageName) || seconds <= 0 || seconds > std::numeric_limits<int64_t>::max() / 1000 ||
      !platform::utf8::isValid(pageName)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error51");
    return;
  }
  // The payload is [name, duration in ms, call time in UTC ms]; a 30-second view is sent as [name,
  // 30000, now].
  send(kLKTypePageView, Value::array({pageName, seconds * 1000, LKUtils::UTCIntervalMS()}));
}

void StatlyEvent::beginLogPageView(const std::string& pageName) {
  if (pagesAreAutomatic()) return;
  if (LKUtils::isEmptyString(pageName) || !platform::utf8::isValid(pageName)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error52");
    return;
  }
  send(kLKTypePageBegin, Value(pageName));
}

void StatlyEvent::endLogPageView(const std::string& pageName) {
  if (pagesAreAutomatic()) return;
  if (!platform::utf8::isValid(pageName)) return;  // no page of that name can have begun
  send(kLKTypePageEnd, Value(pageName));
}

// An id passes when it is non-empty, valid UTF-8 within kLKEventIdMaxBytes bytes, and not entirely
// whitespace. It does not go through LKComCheckEvent::validEventID as the other calls do.
bool StatlyEvent::deepLinkValidEventID(const std::string& eventId) {
  return !eventId.empty() && LKComCheckEvent::isUtf8Within(eventId, kLKEventIdMaxBytes) &&
         !platform::utf8::isAllWhitespace(eventId, false);
}

void StatlyEvent::deepLinkEvent(const std::string& eventId, Value attributes, int64_t durations) {
  (void)durations;  // a deep link has no duration
  // A bad id logs both the id error and the link-length error.
  if (!deepLinkValidEventID(eventId)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error16", eventId, static_cast<int64_t>(kLKEventIdMaxBytes));
    LK_LOG(kLKLogFlagError, "analytics_init_error41", static_cast<int64_t>(kLKDeepLinkMaxCharacters));
    return;
  }
  // All conditions must hold: a non-empty object, the fixed deep-link event id, the link key
  // present, and attributes passing the "deepLink" filter. Evaluation stops at the first one that
  // fails.
  bool wellFormed = attributes.is_object() && !attributes.empty() && eventId == kLKDeepLinkEventId &&
                    attributes.contains(kLKDeepLinkKey) &&
                    LKComCheckEvent::filterAttributes(attributes, std::string("deepLink"));
  if (!wellFormed) {
    LK_LOG(kLKLogFlagError, "analytics_init_error41", static_cast<int64_t>(kLKDeepLinkMaxCharacters));
    return;
  }
  // A link that is not a string reads as empty and passes the length check. A link of 1025 UTF-16
  // units is refused, while one of 1024 passes.
  auto link = platform::stringAt(attributes, kLKDeepLinkKey).value_or("");
  if (platform::utf8::utf16Length(link) > kLKDeepLinkMaxCharacters) {
    LK_LOG(kLKLogFlagError, "analytics_init_error15", static_cast<int64_t>(kLKDeepLinkMaxCharacters));
    return;
  }
  auto event = std::make_shared<LKComCountEvent>();
  // Recorded as a plain count event with no label, no duration and an empty primary key, and sent
  // as kLKTypeEvent like any other event.
  LKComEventFactory::countEvent(*event, eventId, "", std::move(attributes), 0, "");
  send(kLKTypeEvent, Value(), std::move(event));
}

}  // namespace larkspur
