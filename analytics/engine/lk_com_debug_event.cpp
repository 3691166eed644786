/*
 * Accepts a debug event and sends it at once instead of storing it. The id and any attributes are
 * checked, and calls too close together are throttled through the shared atomic time. The context
 * JSON is built, wrapped in a package and handed to an envelope builder for the given path.
 */
#include "analytics/engine/lk_com_debug_event.h"

#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/engine/lk_com_check_event.h"
#include "analytics/engine/lk_com_package.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/transport/lk_sl_envelope_build.h"
#include "platform/foundation/json.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

namespace {
constexpr uint64_t kMinimumSpacingMS = 500;
}  // namespace

LKComDebugEvent& LKComDebugEvent::sharedInstance() {
  // NoDestructor keeps the instance, and with it the shared time, alive through process exit.
  static platform::NoDestructor<LKComDebugEvent> instance([] { return LKComDebugEvent(); });
  return *instance;
}

bool LKComDebugEvent::onDebugEvent(const std::string& eventId, const Value& attributes, const Value& header,
                                   const std::string& pathUrl) {
  (void)header;
  if (!LKComCheckEvent::validEventID(eventId)) return false;
  bool hasAttributes = attributes.is_object() && !attributes.empty();
  // Attributes are checked only when there are some; without them the event is sent bare.
  if (hasAttributes && !LKComCheckEvent::filterAttributes(attributes, std::nullopt)) return false;

  // One atomic exchange orders racing callers; every call that passed the checks moves the time,
  // so a steady burst stays throttled.
  auto now = static_cast<uint64_t>(LKUtils::UTCIntervalMS());
  uint64_t previous = sharedInstance().ts_.exchange(now);
  // With a previous time of 1000, a call at 1400 is dropped but stores 1400, and a later call at
  // 1950 passes. A clock that went back (now below previous) always passes.
  if (now >= previous && now - previous <= kMinimumSpacingMS) return false;

  Value context{{"ts", now}, {"id", eventId}, {"ds", 0}};
  if (hasAttributes) {
    // The attributes are merged after "ts", "id" and "ds". filterAttributes already refuses those
    // keys, so they cannot be replaced.
    for (const auto& [key, value] : attributes.items()) context[key] = value;
  }
  Value events = Value::array({Value{{"type", "ekv"},
                                     {"context", LKUtils::JSONFragment(context).value_or("{}")},
                                     {"sessionId", StatlyInternal::sharedInstance().sessionID()}}});
  auto package =
      LKComPackage::packageWithErrors(Value::array(), events, Value::array(), Value::object(), Value::object(),
                                      Value::object(), Value::object(), Value::object(), Value::array());
  // If packaging fails nothing is sent, yet the call is still logged and reported as accepted.
  if (package) {
    LKSLEnvelopeBuild builder;
    Value slHeader;
    builder.buildSLBaseheader(slHeader);
    builder.buildEnvelopeWithHeader(slHeader, (*package)["content"], pathUrl);
  }
  LKLogBridge::logTrace(kLKComponentAnalytics, kLKLogFlagVerbose, __FILE__, __func__, __LINE__,
                        "analytics_init_verbose1", {context});
  return true;
}

}  // namespace larkspur
