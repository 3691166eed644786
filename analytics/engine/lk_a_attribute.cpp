/*
 * Checks and applies the preset properties and the first-launch event ids. Public calls check
 * their input on the caller's thread and post a dispatch event to the engine. The work-queue
 * methods then replace the preset dictionary and its file, or change the engine's track list and
 * save it to the configure cache. The two property dictionaries are loaded from their files at
 * construction, guarded by one mutex and read through copies. The static filters check keys,
 * values and arrays against byte and count limits and return either a cleaned copy or nothing.
 */
#include "analytics/engine/lk_a_attribute.h"

#include <array>
#include <filesystem>
#include <sstream>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_imprint_property.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_work_queue.h"
#include "analytics/device/lk_helper.h"
#include "analytics/engine/lk_com_check_event.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/property_list_file.h"

namespace larkspur {

using platform::Value;

namespace {

// The only key names checkValidKey accepts when the type is "sp".
constexpr std::array<const char*, 5> kSuperKeys = {"lksp_1", "lksp_2", "lksp_3", "lksp_4", "lksp_5"};

Value readDictionary(const std::filesystem::path& file) {
  // When the read yields nothing, the dictionary starts empty.
  return platform::readPropertyListFile(file, Value::value_t::object, "properties").value_or(Value::object());
}

void send(LKDispatchType type, Value object) {
  LKWorkDispatch::sendEvent(std::move(object), type, &StatlyInternal::sharedInstance());
}

// A value nested too deep to copy safely is refused before anything copies it.
bool refusedAsTooDeep(const Value& value) {
  if (!platform::nestedDeeperThan(value, platform::kMaxValueNesting)) return false;
  LK_LOG(kLKLogFlagError, "analytics_init_error76", static_cast<int64_t>(platform::kMaxValueNesting));
  return true;
}

// "%@" of a number read back as a decimal number: booleans become 1 and 0.
Value decimalNumber(const Value& number) {
  if (number.is_boolean()) return number.get<bool>() ? 1 : 0;
  return number;
}

}  // namespace

LKAAttribute& LKAAttribute::sharedInstance() {
  // Lives for the process: the engine reads it on the work queue.
  static platform::NoDestructor<LKAAttribute> instance([] { return LKAAttribute(); });
  return *instance;
}

LKAAttribute::LKAAttribute()
    : dplusDic_(readDictionary(LKHelper::dplusSuperFilePath())),
      dplusPreDic_(readDictionary(LKHelper::dplusPreFilePath())) {}

Value LKAAttribute::dplusDic() const {
  std::lock_guard lock(mutex_);
  return dplusDic_;
}

Value LKAAttribute::dplusPreDic() const {
  std::lock_guard lock(mutex_);
  return dplusPreDic_;
}

void LKAAttribute::setDplusPreDic(const Value& properties) {
  LK_ASSERT_ON_WORK_QUEUE();
  auto file = LKHelper::dplusPreFilePath();
  // Only a non-empty dictionary is written, with owner-only mode 0600; anything else removes the
  // file, with a missing file ignored, so the disk matches the copy stored below.
  if (properties.is_object() && !properties.empty()) {
    platform::writePropertyListFile(file, properties, 0600);
  } else {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  // The lock is taken only after the file work, so readers on other threads wait just for the
  // assignment; a non-dictionary is stored as an empty dictionary.
  std::lock_guard lock(mutex_);
  dplusPreDic_ = properties.is_object() ? properties : Value::object();
}

void LKAAttribute::registerPreProperties(const Value& properties) {
  if (refusedAsTooDeep(properties)) return;
  if (!properties.is_object()) {
    LK_LOG(kLKLogFlagError, "analytics_init_error47");
    return;
  }
  if (properties.empty()) {
    LK_LOG(kLKLogFlagError, "analytics_init_error48");
    return;
  }
  send(kLKTypeRegisterPreProperties, properties);
}

void LKAAttribute::unregisterPreProperty(const std::string& key) {
  if (key.empty()) {
    LK_LOG(kLKLogFlagError, "analytics_init_error50");
    return;
  }
  send(kLKTypeUnregisterPreProperty, Value(key));
}

Value LKAAttribute::getPreProperties() const {
  // Reads through the locked copy, so the caller gets its own dictionary, never the stored one.
  Value copy = dplusPreDic();
  return copy.is_object() ? copy : Value::object();
}

void LKAAttribute::clearPreProperties() { send(kLKTypeClearPreProperties, Value()); }

void LKAAttribute::setFirstLaunchEvent(const Value& eventIds) {
  if (refusedAsTooDeep(eventIds)) return;
  if (!eventIds.is_array()) {
    LK_LOG(kLKLogFlagError, "analytics_init_error30");
    return;
  }
  if (eventIds.empty()) {
    LK_LOG(kLKLogFlagWarning, "analytics_init_warn10");
    return;
  }
  // The list belongs to the engine: it changes on the work queue, in turn with the events
  // recorded before and after the call.
  send(kLKTypeFirstLaunchEvents, eventIds);
}

void LKAAttribute::addFirstLaunchEvents(const Value& eventIds) {
  LK_ASSERT_ON_WORK_QUEUE();
  // The engine's track list is changed in place through this reference, which is why the call must
  // run on the work queue.
  Value& trackList = StatlyInternal::sharedInstance().track_list();
  if (!trackList.is_object()) {
    LK_LOG(kLKLogFlagError, "analytics_init_error41");
    return;
  }
  // A full list of 5 ids refuses the whole call before any id is checked.
  if (trackList.size() >= kLKFirstLaunchEventsMax) {
    LK_LOG(kLKLogFlagError, "analytics_init_error31");
    return;
  }
  Value valid = filterValidArrayValueWithFirstLaunchEvent(eventIds);
  if (valid.empty()) {
    LK_LOG(kLKLogFlagError, "analytics_init_error41");
    return;
  }
  // Ids already tracked are dropped, and only as many new ids as there is room for are added, in
  // order and each starting at 0; with 3 tracked and 4 fresh ids, the first 2 are added.
  Value fresh = filterValidArray(valid, trackList);
  size_t room = kLKFirstLaunchEventsMax - trackList.size();
  for (size_t i = 0; i < fresh.size() && i < room; ++i) trackList[fresh[i].get<std::string>()] = 0;
  // The whole list is stored in the configure cache under "dplusFirstEvent".
  LKConfigureCache::setObject(trackList, "dplusFirstEvent");
}

void LKAAttribute::megerImpintAndLocalForFirstLaunch() {
  LK_ASSERT_ON_WORK_QUEUE();
  // Remembers the last imprinted list merged, so the same list arriving again leaves the engine's
  // list untouched.
  static platform::NoDestructor<std::string> lastSeen;  // work queue only
  auto imprinted = imprintProperty("track_list");
  if (!imprinted || imprinted->empty() || *imprinted == *lastSeen) return;
  *lastSeen = *imprinted;
  Value& trackList = StatlyInternal::sharedInstance().track_list();
  Value merged = Value::object();
  std::stringstream ids(*imprinted);
  std::string id;
  size_t taken = 0;
  // The imprint holds ids separated by '!', and only its first 10 pieces are read, with empty
  // pieces counting toward the 10; "a!!b" gives a and b after 3 pieces.
  while (taken < 10 && std::getline(ids, id, '!')) {
    ++taken;
    if (id.empty()) continue;
    const Value& previous = platform::memberOf(trackList, id);
    // A known id keeps its numeric value, and a new id, or one whose value is not a number, starts
    // at 0; ids missing from the imprint vanish when the list is replaced below.
    merged[id] = previous.is_number() ? previous : Value(0);
  }
  trackList = merged;
  LKConfigureCache::setObject(trackList, "dplusFirstEvent");
}

void LKAAttribute::dplusWriteToFile(Value events) {
  if (!events.is_array()) return;
  auto file = LKHelper::dplusEventsPath();
  if (auto stored = platform::readPropertyListFile(file, Value::value_t::array, "first-launch events")) {
    // A missing or unreadable file adds nothing; the new events stay ahead of the stored ones.
    for (auto& event : *stored) events.push_back(std::move(event));
  }
  // An empty result leaves the file as it is.
  if (!events.empty()) platform::writePropertyListFile(file, events, 0600);
}

bool LKAAttribute::checkValidKey(const std::string& key, const std::optional<std::string>& type) {
  if (key.empty()) {
    LK_LOG(kLKLogFlagError, "analytics_init_error76");
    return false;
  }
  // Only "sp" restricts key names; "pre", any other type or no type accepts every non-empty key.
  if (type == "sp") {
    for (const char* allowed : kSuperKeys) {
      if (key == allowed) return true;
    }
    LK_LOG(kLKLogFlagError, "analytics_init_error58", key, "lksp_1, lksp_2, lksp_3, lksp_4, lksp_5");
    return false;
  }
  return true;
}

bool LKAAttribute::truncateStringKey(const std::string& key) {
  return LKComCheckEvent::isUtf8Within(key, kLKAttributeKeyMaxBytes);
}

bool LKAAttribute::truncateValueStringKey(const std::string& value) {
  return LKComCheckEvent::isUtf8Within(value, kLKAttributeValueMaxBytes);
}

bool LKAAttribute::truncateFirstLaunchEventStringKey(const std::string& eventId) {
  return LKComCheckEvent::isUtf8Within(eventId, kLKEventIdMaxBytes);
}

bool LKAAttribute::checkValidStringValue(const Value& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty() &&
         truncateValueStringKey(value.get<std::string>());
}

bool LKAAttribute::checkValidNumberValue(const Value& value) { return LKComCheckEvent::isValidNumber(value); }

bool LKAAttribute::checkValidArrayValue(const Value& value) {
  return value.is_array() && filterValidArrayValueWithValueArray(value).has_value();
}

std::optional<Value> LKAAttribute::filterValidArrayValueWithValueArray(const Value& values) {
  // A non-array, an empty array or an over-long array fails before any element is read.
  if (!values.is_array() || values.empty() || values.size() > kLKAttributeArrayMaxCount) return std::nullopt;
  Value kept = Value::array();
  for (const auto& element : values) {
    if (checkValidStringValue(element)) {
      kept.push_back(element);
    } else if (checkValidNumberValue(element)) {
      kept.push_back(decimalNumber(element));
    } else {
      // Any element that is neither a usable string nor a number fails the whole array; only
      // non-string elements are logged here, so an empty or over-long string fails without a log.
      if (!element.is_string()) LK_LOG(kLKLogFlagError, "analytics_init_error27");
      return std::nullopt;
    }
  }
  return kept;
}

Value LKAAttribute::filterValidArrayValueWithFirstLaunchEvent(const Value& eventIds) {
  Value valid = Value::array();
  if (!eventIds.is_array()) return valid;
  for (const auto& id : eventIds) {
    // Bad ids are skipped one at a time rather than failing the call, so ["a", 3, ""] keeps only
    // "a".
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
      LK_LOG(kLKLogFlagWarning, "analytics_init_warn12");
      continue;
    }
    if (!truncateFirstLaunchEventStringKey(id.get<std::string>())) {
      LK_LOG(kLKLogFlagError, "analytics_init_error69", static_cast<int64_t>(kLKEventIdMaxBytes));
      continue;
    }
    valid.push_back(id);
  }
  return valid;
}

Value LKAAttribute::filterValidArray(const Value& array, const Value& tracked) {
  Value rest = Value::array();
  for (const auto& id : array) {
    // tracked is read as a dictionary keyed by id, and non-string entries of array are dropped.
    if (id.is_string() && !tracked.contains(id.get<std::string>())) rest.push_back(id);
  }
  return rest;
}

std::optional<Value> LKAAttribute::propertyFilter(const Value& properties, const std::optional<std::string>& type) {
  // A non-dictionary passes as an empty dictionary rather than as a refusal.
  if (!properties.is_object()) return Value::object();
  // For "pre", more than 10 entries refuse the set before any entry is examined.
  if (type == "pre" && properties.size() > kLKPresetPropertiesMax) {
    LK_LOG(kLKLogFlagError, "analytics_init_error68", static_cast<int64_t>(kLKPresetPropertiesMax));
    return std::nullopt;
  }
  Value filtered = Value::object();
  // Any bad entry refuses the whole set, so the result is either every entry checked and copied or
  // nothing.
  for (const auto& [key, value] : properties.items()) {
    if (!checkValidKey(key, type)) {
      LK_LOG(kLKLogFlagError, "analytics_init_error26");
      return std::nullopt;
    }
    if (!truncateStringKey(key)) {
      LK_LOG(kLKLogFlagError, "analytics_init_error66", key, static_cast<int64_t>(kLKAttributeKeyMaxBytes));
      return std::nullopt;
    }
    // Only "sp" reaches the array branch below, so with "pre" an array is refused here and with
    // any other type it ends in the final refusal.
    if (type == "pre" && value.is_array()) {
      LK_LOG(kLKLogFlagError, "analytics_init_error45");
      return std::nullopt;
    }
    // An empty string is not taken as a string value; it falls through to the later checks.
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
      if (!truncateValueStringKey(value.get<std::string>())) {
        LK_LOG(kLKLogFlagError, "analytics_init_error67", value, static_cast<int64_t>(kLKAttributeValueMaxBytes));
        return std::nullopt;
      }
      filtered[key] = value;
    } else if (checkValidNumberValue(value)) {
      filtered[key] = decimalNumber(value);
    } else if (type == "sp" && value.is_array()) {
      auto kept = filterValidArrayValueWithValueArray(value);
      if (!kept) return std::nullopt;
      filtered[key] = *kept;
    } else {
      LK_LOG(kLKLogFlagError, "analytics_init_error25");
      return std::nullopt;
    }
  }
  return filtered;
}

}  // namespace larkspur
