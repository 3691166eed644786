/*
 * Validates event ids, labels and attribute dictionaries before a record is built.
 * filterAttributes checks the dictionary's shape, nesting and size, then each entry in turn.
 * validAttribute applies the key rules and the value rules, and arrays go through an element
 * check. Each refusal logs the reason and returns false.
 */
#include "analytics/engine/lk_com_check_event.h"

#include <array>
#include <cmath>

#include "analytics/common/lk_log_bridge.h"
#include "analytics/engine/statly_internal.h"
#include "platform/foundation/utf8.h"

namespace larkspur {

using platform::Value;

namespace {

// These keys are refused in any attribute dictionary because the record writes fields of its own
// under them.
constexpr std::array<const char*, 8> kReservedKeys = {"id", "ts", "du", "__ct__", "pn", "ds", "_$sp", "$st_fl"};

bool isReservedKey(const std::string& key, const std::optional<std::string>& type) {
  for (const char* reserved : kReservedKeys) {
    if (key == reserved) return true;
  }
  // With no type given, the comparison is true, so the deep-link key is refused.
  return key == kLKDeepLinkKey && type != "deepLink";
}

// The first rule an array value breaks: its length, then each element in order.
bool validArrayValue(const std::string& key, const Value& array) {
  // An array of 11 elements fails before any element is looked at.
  if (array.size() > kLKAttributeArrayMaxCount) {
    LK_LOG(kLKLogFlagError, "analytics_init_error64", key, static_cast<int64_t>(kLKAttributeArrayMaxCount));
    return false;
  }
  // Strings must be valid UTF-8 of at most 256 bytes. Any other element must be a finite number or
  // boolean, so nested arrays, objects and nulls fail.
  for (const auto& element : array) {
    if (element.is_string()) {
      if (!LKComCheckEvent::isUtf8Within(element.get_ref<const std::string&>(), kLKAttributeValueMaxBytes)) {
        LK_LOG(kLKLogFlagError, "analytics_init_error63", static_cast<int64_t>(kLKAttributeValueMaxBytes));
        return false;
      }
    } else if (!LKComCheckEvent::isValidNumber(element)) {
      LK_LOG(kLKLogFlagError, "analytics_init_error62");
      return false;
    }
  }
  return true;
}

// One entry: the first rule that fails decides; some rules only warn.
bool validAttribute(const std::string& key, const Value& value, const std::optional<std::string>& type) {
  if (isReservedKey(key, type)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error37", key);
    return false;
  }
  if (value.is_null()) {
    LK_LOG(kLKLogFlagError, "analytics_init_error60");
    return false;
  }
  // An empty key is only logged here and goes on to the checks below.
  if (key.empty())
    LK_LOG(kLKLogFlagError, "analytics_init_error59", key, static_cast<int64_t>(kLKAttributeKeyMaxBytes));
  if (!LKComCheckEvent::isUtf8Within(key, kLKAttributeKeyMaxBytes)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error59", key, static_cast<int64_t>(kLKAttributeKeyMaxBytes));
    return false;
  }
  // Objects fail here, since nulls were refused above.
  if (!value.is_string() && !value.is_array() && !LKComCheckEvent::isValidNumber(value)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error61", key, static_cast<int64_t>(10), static_cast<int64_t>(10));
    return false;
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // An empty text only warns and is still accepted.
    if (text.empty()) LK_LOG(kLKLogFlagWarning, "analytics_init_warn7");
    // Every text value, a deep link's included, has at most 256 bytes.
    if (!LKComCheckEvent::isUtf8Within(text, kLKAttributeValueMaxBytes)) {
      LK_LOG(kLKLogFlagError, "analytics_init_error61", text, static_cast<int64_t>(kLKAttributeValueMaxBytes));
      return false;
    }
  }
  if (value.is_array()) return validArrayValue(key, value);
  return true;
}

}  // namespace

bool LKComCheckEvent::isUtf8Within(const std::string& text, size_t maxBytes) {
  // The length test runs first, so a 300-byte text fails without a UTF-8 scan.
  return text.size() <= maxBytes && platform::utf8::isValid(text);
}

bool LKComCheckEvent::isValidNumber(const Value& value) {
  // NaN and infinities fail, while integers and booleans pass.
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  return value.is_number() || value.is_boolean();
}

bool LKComCheckEvent::validEventID(const std::string& eventId) {
  if (eventId.empty()) {
    LK_LOG(kLKLogFlagWarning, "analytics_init_error71", eventId, static_cast<int64_t>(kLKEventIdMaxBytes));
    return false;
  }
  if (StatlyInternal::isFiterEventID(eventId)) {
    LK_LOG(kLKLogFlagWarning, "analytics_event_warn1");
    return false;
  }
  if (eventId == kLKDeepLinkEventId) {
    LK_LOG(kLKLogFlagError, "analytics_init_error17", kLKDeepLinkEventId);
    return false;
  }
  // The length and encoding are checked before the text is tested for being all whitespace.
  if (!isUtf8Within(eventId, kLKEventIdMaxBytes) || platform::utf8::isAllWhitespace(eventId, false)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error40", eventId, static_cast<int64_t>(kLKEventIdMaxBytes));
    return false;
  }
  return true;
}

bool LKComCheckEvent::validLabel(const std::string& label) {
  // An empty label is accepted, since it means no label.
  if (label.empty() || isUtf8Within(label, kLKLabelMaxBytes)) return true;
  LK_LOG(kLKLogFlagError, "analytics_init_error72", label, static_cast<int64_t>(kLKLabelMaxBytes));
  return false;
}

bool LKComCheckEvent::filterAttributes(const Value& attributes, const std::optional<std::string>& type) {
  // Not an object, or empty, returns false with no log entry.
  if (!attributes.is_object() || attributes.empty()) return false;
  if (platform::nestedDeeperThan(attributes, platform::kMaxValueNesting)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error76", static_cast<int64_t>(platform::kMaxValueNesting));
    return false;
  }
  if (attributes.size() > kLKAttributesMaxCount) {
    LK_LOG(kLKLogFlagError, "analytics_init_error65", static_cast<int64_t>(10));
    return false;
  }
  // The first failing entry stops the loop, so later entries are not checked or logged.
  for (const auto& [key, value] : attributes.items()) {
    if (!validAttribute(key, value, type)) return false;
  }
  return true;
}

}  // namespace larkspur
