#include "analytics/engine/lk_com_package.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "analytics/common/lk_config_manager.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_imprint_property.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/device/lk_helper.h"
#include "analytics/engine/statly_app.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/json.h"

namespace larkspur {

using platform::Value;

namespace {

// The JSON a stored text holds; nothing for an empty or broken text.
std::optional<Value> parsed(const Value& text) {
  if (!text.is_string() || text.get_ref<const std::string&>().empty()) return std::nullopt;
  return platform::parseJson(text.get<std::string>());
}

std::optional<int64_t> storedTime(const Value& text) {
  auto digits = platform::stringOf(text);
  if (!digits || digits->empty()) return std::nullopt;
  try {
    size_t used = 0;
    int64_t time = std::stoll(*digits, &used);
    // Times are written as whole or fractional milliseconds; either way the whole part counts.
    if (used == 0) return std::nullopt;
    return time;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool nonEmptyObject(const Value& value) { return value.is_object() && !value.empty(); }

// Per-session lists of the contexts of one kind, in record order of the first appearance.
Value groupBySession(const Value& events, const std::string& kind) {
  std::vector<std::string> order;
  std::map<std::string, Value> contexts;
  for (const auto& event : events) {
    if (platform::stringAt(event, "type") != kind) continue;
    auto context = parsed(platform::memberOf(event, "context"));
    if (!context) continue;
    std::string session = platform::stringAt(event, "sessionId").value_or("");
    auto [slot, fresh] = contexts.try_emplace(session, Value::array());
    if (fresh) order.push_back(session);
    slot->second.push_back(std::move(*context));
  }
  Value grouped = Value::array();
  for (const auto& session : order) grouped.push_back(Value{{session, std::move(contexts[session])}});
  return grouped;
}

Value sessionFromEnd(const Value& record) {
  Value session = Value::object();
  if (auto location = parsed(platform::memberOf(record, "location"))) session["locations"] = *location;
  auto start = storedTime(platform::memberOf(record, "start_time"));
  auto end = storedTime(platform::memberOf(record, "end_time"));
  if (start) session["start_time"] = *start;
  if (end) session["end_time"] = *end;
  if (auto id = platform::stringAt(record, "sessionId"); id && !id->empty()) session["id"] = *id;
  std::optional<Value> pages = parsed(platform::memberOf(record, "page"));
  if (auto automatic = parsed(platform::memberOf(record, "autopage"))) pages = automatic;
  if (pages) session["pages"] = *pages;
  if (auto presets = parsed(platform::memberOf(record, "pp"))) session["_$pp"] = *presets;
  if (auto runTime = parsed(platform::memberOf(record, "rt")); runTime && nonEmptyObject(*runTime)) {
    for (const auto& [key, value] : runTime->items()) session[key] = value;
  }
  if (start && end && *end >= *start) session["duration"] = *end - *start;
  session["$page_num"] = pages && pages->is_array() ? pages->size() : 0;
  return session;
}

Value sessionFromStart(const Value& record) {
  Value session = Value::object();
  if (auto id = platform::stringAt(record, "sessionId"); id && !id->empty()) session["id"] = *id;
  auto start = platform::stringAt(record, "start_time").value_or("");
  if (auto property = parsed(platform::memberOf(record, "property")); property && nonEmptyObject(*property)) {
    for (const auto& [key, value] : property->items()) session[key] = value;
  }
  // The record's own start time wins over anything the properties say.
  if (!start.empty()) {
    session["start_time"] = start;
  } else {
    session.erase("start_time");
  }
  return session;
}

void mergeInto(Value& target, const Value& source) {
  if (!nonEmptyObject(source)) return;
  for (const auto& [key, value] : source.items()) target[key] = value;
}

}  // namespace

std::optional<Value> LKComPackage::buildErrors(const Value& errors) {
  if (!errors.is_array() || errors.empty()) return std::nullopt;
  Value list = Value::array();
  for (const auto& error : errors) {
    const Value& context = platform::memberOf(error, "context");
    if (!context.is_string() || context.get_ref<const std::string&>().empty()) continue;
    if (auto value = parsed(context)) {
      list.push_back(std::move(*value));
    } else {
      LK_LOG(kLKLogFlagWarning, "analytics_init_warn3");
    }
  }
  return list;
}

Value LKComPackage::buildEvents(const Value& events) {
  Value parts = Value::object();
  if (!events.is_array()) return parts;
  Value ordinary = groupBySession(events, "ekv");
  Value game = groupBySession(events, "gkv");
  if (!ordinary.empty()) parts["ekv"] = std::move(ordinary);
  if (!game.empty()) parts["gkv"] = std::move(game);
  return parts;
}

Value LKComPackage::buildSessions(const Value& sessions) {
  if (!sessions.is_array() || sessions.empty()) return Value::object();
  Value list = Value::array();
  for (const auto& record : sessions) list.push_back(sessionFromEnd(record));
  return Value{{"sessions", std::move(list)}};
}

std::optional<Value> LKComPackage::buildSessionStarts(const Value& sessionStarts) {
  if (!sessionStarts.is_array()) return std::nullopt;
  Value list = Value::array();
  for (const auto& record : sessionStarts) {
    Value session = sessionFromStart(record);
    if (!session.empty()) list.push_back(std::move(session));
  }
  if (list.empty()) return Value::object();
  return Value{{"sessions", std::move(list)}};
}

Value LKComPackage::buildHeaders() {
  Value header = Value::object();
  header["sdk_version"] = LKHelper::sdkVersionString();
  if (StatlyApp::checkScenario(1)) header["vertical_type"] = 1;
  auto& app = StatlyApp::sharedInstance();
  if (auto type = app.wrapperType(); !type.empty()) header["wrapper_type"] = type;
  if (auto version = app.wrapperVersion(); !version.empty()) header["wrapper_version"] = version;
  if (auto secret = platform::stringOf(LKConfigureCache::objectWithKey("asecret")); secret && !secret->empty()) {
    header["secret"] = LKUtils::md5(*secret);
  }
  header["$pr_ve"] = preVersionString();
  header["$ud_da"] = preVersionDateString();
  header["pro_ver"] = "1.0.0";
  for (const char* key : {"ekv_wl_ver", "ekv_bl_ver"}) {
    Value stored = LKConfigureCache::objectWithKey(key);
    if (!stored.is_null()) header[std::string("$") + key] = stored;
  }
  return header;
}

std::optional<Value> LKComPackage::packageWithErrors(const Value& errors, const Value& events, const Value& sessions,
                                                     const Value& threePartiesData, const Value& profileData,
                                                     const Value& gameData, const Value& abExperimentData,
                                                     const Value& extHeadersData, const Value& sessionStarts) {
  Value body = Value::object();
  if (auto list = buildErrors(errors); list && !list->empty()) body["error"] = std::move(*list);
  mergeInto(body, buildEvents(events));
  mergeInto(body, buildSessions(sessions));
  if (nonEmptyObject(threePartiesData) && LKConfigManager::isValidField("inner_lbs")) {
    body["tp"] = Value{{"amap_loc", threePartiesData}};
  }
  if (auto starts = buildSessionStarts(sessionStarts)) mergeInto(body, *starts);
  if (!body.empty()) {
    mergeInto(body, profileData);
    mergeInto(body, gameData);
    mergeInto(body, abExperimentData);
  }
  if (body.empty()) return std::nullopt;
  Value package = Value::object();
  Value header = buildHeaders();
  mergeInto(header, extHeadersData);
  if (!header.empty()) package["header"] = std::move(header);
  package["content"] = Value{{"analytics", std::move(body)}};
  return package;
}

Value LKComPackage::packageMetadataWithExtHeadersData(const Value& extHeadersData) {
  Value header = buildHeaders();
  mergeInto(header, extHeadersData);
  return Value{{"header", std::move(header)}, {"content", Value{{"analytics", Value::object()}}}};
}

std::optional<std::string> LKComPackage::preVersionStringInImprint() {
  auto value = imprintProperty("pr_ve");
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> LKComPackage::preVersionDateStringInImprint() {
  auto value = imprintProperty("ud_da");
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string LKComPackage::preVersionStringInLocal() {
  return platform::stringOf(LKConfigureCache::objectWithKey("LKAppPreVersion")).value_or("");
}

void LKComPackage::setPreVersionStringInLocal(const std::string& version) {
  if (!version.empty()) LKConfigureCache::setObject(Value(version), "LKAppPreVersion");
}

std::string LKComPackage::preVersionDateStringInLocal() {
  return platform::stringOf(LKConfigureCache::objectWithKey("LKAppPreVersionDate")).value_or("");
}

void LKComPackage::setPreVersionDateStringInLocal(const std::string& date) {
  if (!date.empty()) LKConfigureCache::setObject(Value(date), "LKAppPreVersionDate");
}

std::string LKComPackage::generateNewPreVersionDate() {
  auto now = static_cast<std::time_t>(platform::Clock::secondsSince1970());
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string LKComPackage::preVersionString() {
  if (auto imprinted = preVersionStringInImprint()) return *imprinted;
  std::string local = preVersionStringInLocal();
  if (!local.empty()) return local;
  setPreVersionStringInLocal("0");
  return "0";
}

std::string LKComPackage::preVersionDateString() {
  if (auto imprinted = preVersionDateStringInImprint()) return *imprinted;
  std::string local = preVersionDateStringInLocal();
  if (!local.empty()) return local;
  std::string today = generateNewPreVersionDate();
  setPreVersionDateStringInLocal(today);
  return today;
}

}  // namespace larkspur
