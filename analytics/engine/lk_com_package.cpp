/*
 * Turns stored error, event and session records into the analytics package, and measures that
 * package's JSON length as rows are added. parseRows turns each stored record into one Row.
 * packageWithRows then moves the row values into the body, groups events by session, adds session
 * starts and extras, and wraps the body with a header built from settings, the app singleton and
 * the previous-version lookups. LKComPackageLength mirrors that layout with running character
 * counts, so a caller can learn the length with one more row before adding it. The previous
 * version and its date come from the imprint first, then from settings, and a default is stored
 * when both are empty.
 */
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
  // The type is checked first, so the text reference is only taken from a string value.
  if (!text.is_string() || text.get_ref<const std::string&>().empty()) return std::nullopt;
  return platform::parseJson(text.get<std::string>());
}

// Reads the leading integer of the stored text. For "1712.5", stoll stops at the dot and gives
// 1712 with used set to 4. Text with no leading digits, or a number out of range, makes stoll
// throw, which gives nothing.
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

using Row = LKComPackageRows::Row;

// An error without a non-empty string context gives a row with no value, and listOf and the length
// counting skip such rows. A context that fails to parse is logged and skipped the same way.
// Either way the row stays, so the rows still line up one to one with the stored records.
Row errorRow(const Value& error) {
  Row row;
  const Value& context = platform::memberOf(error, "context");
  if (!context.is_string() || context.get_ref<const std::string&>().empty()) return row;
  row.value = parsed(context);
  if (!row.value) LK_LOG(kLKLogFlagWarning, "analytics_init_warn3");
  return row;
}

// Any type other than "ekv" or "gkv" returns a row with its kind but no value and an empty
// session. That row is dropped from the package, yet it still holds its place among the stored
// rows.
Row eventRow(const Value& event) {
  Row row;
  row.kind = platform::stringAt(event, "type").value_or("");
  if (row.kind != "ekv" && row.kind != "gkv") return row;
  row.value = parsed(platform::memberOf(event, "context"));
  row.session = platform::stringAt(event, "sessionId").value_or("");
  return row;
}

// The values of the rows that have one, in order; the rows give them up.
Value listOf(std::vector<Row>& rows) {
  Value list = Value::array();
  for (auto& row : rows) {
    if (row.value) list.push_back(std::move(*row.value));
  }
  return list;
}

// Per-session lists of the events of one kind, in record order of the first appearance.
Value groupBySession(std::vector<Row>& events, const std::string& kind) {
  std::vector<std::string> order;
  std::map<std::string, Value> contexts;
  for (auto& event : events) {
    if (event.kind != kind || !event.value) continue;
    auto [slot, fresh] = contexts.try_emplace(event.session, Value::array());
    if (fresh) order.push_back(event.session);
    slot->second.push_back(std::move(*event.value));
  }
  Value grouped = Value::array();
  for (const auto& session : order) grouped.push_back(Value{{session, std::move(contexts[session])}});
  return grouped;
}

// Builds one finished-session object, adding each piece only when it is present and parses. The
// result is never empty: a record with nothing in it still gives {"$page_num":0}.
Value sessionFromEnd(const Value& record) {
  Value session = Value::object();
  if (auto location = parsed(platform::memberOf(record, "location"))) session["locations"] = *location;
  auto start = storedTime(platform::memberOf(record, "start_time"));
  auto end = storedTime(platform::memberOf(record, "end_time"));
  if (start) session["start_time"] = *start;
  if (end) session["end_time"] = *end;
  if (auto id = platform::stringAt(record, "sessionId"); id && !id->empty()) session["id"] = *id;
  std::optional<Value> pages = parsed(platform::memberOf(record, "page"));
  // A parsable "autopage" replaces "page" entirely rather than joining it.
  if (auto automatic = parsed(platform::memberOf(record, "autopage"))) pages = automatic;
  if (pages) session["pages"] = *pages;
  if (auto presets = parsed(platform::memberOf(record, "pp"))) session["_$pp"] = *presets;
  if (auto runTime = parsed(platform::memberOf(record, "rt")); runTime && nonEmptyObject(*runTime)) {
    // Members of "rt" overwrite any key set above with the same name. They do not overwrite
    // "duration" or "$page_num", which are set after them.
    for (const auto& [key, value] : runTime->items()) session[key] = value;
  }
  // Example: start 1000 and end 4500 give a duration of 3500. An end before the start, as with a
  // clock set back, leaves the duration out.
  if (start && end && *end >= *start) session["duration"] = *end - *start;
  // Pages that parse to anything other than an array count as 0.
  session["$page_num"] = pages && pages->is_array() ? pages->size() : 0;
  return session;
}

// A record with no id, no properties and no start time gives an empty object, and
// buildSessionStarts drops it.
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
    // Erasing also keeps a "start_time" taken from the properties out when the record itself has
    // none.
    session.erase("start_time");
  }
  return session;
}

// Keys in the source overwrite keys of the same name in target. A source that is not an object, or
// is empty, is ignored.
void mergeInto(Value& target, const Value& source) {
  if (!nonEmptyObject(source)) return;
  for (const auto& [key, value] : source.items()) target[key] = value;
}

}  // namespace

// A non-array argument leaves that kind's rows empty. The build helpers pass a null Value for the
// kinds they do not need.
LKComPackageRows LKComPackage::parseRows(const Value& errors, const Value& events, const Value& sessions) {
  LKComPackageRows rows;
  if (errors.is_array()) {
    rows.errors.reserve(errors.size());
    for (const auto& error : errors) rows.errors.push_back(errorRow(error));
  }
  if (events.is_array()) {
    rows.events.reserve(events.size());
    for (const auto& event : events) rows.events.push_back(eventRow(event));
  }
  if (sessions.is_array()) {
    rows.sessions.reserve(sessions.size());
    // Session rows always hold a value, because sessionFromEnd never returns an empty object.
    // Their session and kind stay empty.
    for (const auto& record : sessions) rows.sessions.push_back(Row{sessionFromEnd(record), "", ""});
  }
  return rows;
}

std::optional<Value> LKComPackage::buildErrors(const Value& errors) {
  // A non-array or empty input gives nothing. An array whose errors all fail to parse gives an
  // empty list instead.
  if (!errors.is_array() || errors.empty()) return std::nullopt;
  auto rows = parseRows(errors, Value(), Value());
  return listOf(rows.errors);
}

Value LKComPackage::buildEvents(const Value& events) {
  Value parts = Value::object();
  auto rows = parseRows(Value(), events, Value()).events;
  Value ordinary = groupBySession(rows, "ekv");
  Value game = groupBySession(rows, "gkv");
  if (!ordinary.empty()) parts["ekv"] = std::move(ordinary);
  if (!game.empty()) parts["gkv"] = std::move(game);
  return parts;
}

Value LKComPackage::buildSessions(const Value& sessions) {
  if (!sessions.is_array() || sessions.empty()) return Value::object();
  auto rows = parseRows(Value(), Value(), sessions);
  return Value{{"sessions", listOf(rows.sessions)}};
}

std::optional<Value> LKComPackage::buildSessionStarts(const Value& sessionStarts) {
  if (!sessionStarts.is_array()) return std::nullopt;
  Value list = Value::array();
  for (const auto& record : sessionStarts) {
    Value session = sessionFromStart(record);
    if (!session.empty()) list.push_back(std::move(session));
  }
  // When every record maps to an empty object, the result is {} rather than nothing. This lets
  // callers tell a non-array input (nothing) apart from one that yields no sessions.
  if (list.empty()) return Value::object();
  return Value{{"sessions", std::move(list)}};
}

// Building a header can write to settings: preVersionString and preVersionDateString store their
// defaults when both the imprint and settings are empty.
Value LKComPackage::buildHeaders() {
  Value header = Value::object();
  header["sdk_version"] = LKHelper::sdkVersionString();
  if (StatlyApp::checkScenario(1)) header["vertical_type"] = 1;
  auto& app = StatlyApp::sharedInstance();
  if (auto type = app.wrapperType(); !type.empty()) header["wrapper_type"] = type;
  if (auto version = app.wrapperVersion(); !version.empty()) header["wrapper_version"] = version;
  if (auto secret = platform::stringOf(LKConfigureCache::objectWithKey("asecret")); secret && !secret->empty()) {
    // Only the md5 of the stored secret is sent.
    header["secret"] = LKUtils::md5(*secret);
  }
  header["$pr_ve"] = preVersionString();
  header["$ud_da"] = preVersionDateString();
  header["pro_ver"] = "1.0.0";
  for (const char* key : {"ekv_wl_ver", "ekv_bl_ver"}) {
    Value stored = LKConfigureCache::objectWithKey(key);
    // Each key gains a "$" prefix, so "ekv_wl_ver" is sent as "$ekv_wl_ver". A missing (null)
    // setting is left out.
    if (!stored.is_null()) header[std::string("$") + key] = stored;
  }
  return header;
}

Value LKComPackage::bodyExtras(const Value& threePartiesData, const Value& profileData, const Value& gameData,
                               const Value& abExperimentData) {
  Value extras = Value::object();
  // Outside-party data is used only when it is a non-empty object and the configuration marks
  // "inner_lbs" as valid.
  if (nonEmptyObject(threePartiesData) && LKConfigManager::isValidField("inner_lbs")) {
    extras["tp"] = Value{{"amap_loc", threePartiesData}};
  }
  // The merges run in this order, so on a shared key experiment data wins over game data, which
  // wins over profile data. Any of them can also overwrite "tp".
  mergeInto(extras, profileData);
  mergeInto(extras, gameData);
  mergeInto(extras, abExperimentData);
  return extras;
}

std::optional<Value> LKComPackage::packageWithErrors(const Value& errors, const Value& events, const Value& sessions,
                                                     const Value& threePartiesData, const Value& profileData,
                                                     const Value& gameData, const Value& abExperimentData,
                                                     const Value& extHeadersData, const Value& sessionStarts) {
  return packageWithRows(parseRows(errors, events, sessions), std::nullopt, threePartiesData, profileData, gameData,
                         abExperimentData, extHeadersData, sessionStarts);
}

// The rows are taken by value because their values are moved into the body.
std::optional<Value> LKComPackage::packageWithRows(LKComPackageRows rows, std::optional<Value> header,
                                                   const Value& threePartiesData, const Value& profileData,
                                                   const Value& gameData, const Value& abExperimentData,
                                                   const Value& extHeadersData, const Value& sessionStarts) {
  Value body = Value::object();
  if (Value list = listOf(rows.errors); !list.empty()) body["error"] = std::move(list);
  if (Value ordinary = groupBySession(rows.events, "ekv"); !ordinary.empty()) body["ekv"] = std::move(ordinary);
  if (Value game = groupBySession(rows.events, "gkv"); !game.empty()) body["gkv"] = std::move(game);
  if (!rows.sessions.empty()) body["sessions"] = listOf(rows.sessions);
  // The outside parties' data makes a body on its own; the other extras only join one.
  Value extras = bodyExtras(threePartiesData, profileData, gameData, abExperimentData);
  if (auto tp = extras.find("tp"); tp != extras.end()) body["tp"] = *tp;
  // Session starts are merged before the emptiness test, so they too make a body on their own.
  // Their "sessions" key replaces any "sessions" list built from the stored rows, and an {} result
  // from buildSessionStarts adds nothing.
  if (auto starts = buildSessionStarts(sessionStarts)) mergeInto(body, *starts);
  if (!body.empty()) mergeInto(body, extras);
  if (body.empty()) return std::nullopt;
  Value package = Value::object();
  // A header passed in is used as it is, so extHeadersData is merged only into a header built
  // here.
  if (!header) {
    header = buildHeaders();
    mergeInto(*header, extHeadersData);
  }
  // A built header always has "sdk_version", so only a header passed in can be empty and left out.
  if (!header->empty()) package["header"] = std::move(*header);
  package["content"] = Value{{"analytics", std::move(body)}};
  return package;
}

Value LKComPackage::packageMetadataWithExtHeadersData(const Value& extHeadersData) {
  Value header = buildHeaders();
  mergeInto(header, extHeadersData);
  return Value{{"header", std::move(header)}, {"content", Value{{"analytics", Value::object()}}}};
}

// An empty imprint value counts as absent, so preVersionString falls back to settings.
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
  // "%Y-%m-%d" writes 10 characters plus the terminator for a four-digit year, which fits in 16
  // bytes.
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// The lookup goes imprint, then settings, then "0". The "0" is stored, so later calls read it from
// settings.
std::string LKComPackage::preVersionString() {
  if (auto imprinted = preVersionStringInImprint()) return *imprinted;
  std::string local = preVersionStringInLocal();
  if (!local.empty()) return local;
  setPreVersionStringInLocal("0");
  return "0";
}

// When neither the imprint nor settings has a date, today's date is stored, so later calls keep
// reporting the date of that first call.
std::string LKComPackage::preVersionDateString() {
  if (auto imprinted = preVersionDateStringInImprint()) return *imprinted;
  std::string local = preVersionDateStringInLocal();
  if (!local.empty()) return local;
  std::string today = generateNewPreVersionDate();
  setPreVersionDateStringInLocal(today);
  return today;
}

// The header and extras are serialised once here. extrasLength_ drops the two braces: for
// {"a":1,"b":2}, which is 13 characters long, it is 11, the members with their inner comma.
LKComPackageLength::LKComPackageLength(const Value& header, const Value& extras) {
  if (header.is_object() && !header.empty()) headerLength_ = platform::jsonText(header).value_or("").size();
  if (nonEmptyObject(extras)) {
    std::string text = platform::jsonText(extras).value_or("{}");
    extrasLength_ = text.size() - 2;
    extrasCount_ = extras.size();
    extrasMakeABody_ = extras.contains("tp");
  }
}

// The table is not used. The result is the length of the row's own JSON, so it can be computed
// once and passed to both lengthWith and add.
size_t LKComPackageLength::rowLength(Table table, const LKComPackageRows::Row& row) {
  (void)table;
  if (!row.value) return 0;
  return platform::jsonText(*row.value).value_or("").size();
}

// The text is serialised inside a one-element array and the brackets are dropped, giving its
// quoted and escaped length: ["abc"] is 7 characters, so the result is 5. If serialising fails,
// the length falls back to two quotes with no escapes.
size_t LKComPackageLength::quotedLength(const std::string& text) const {
  auto quoted = platform::jsonText(Value::array({text}));
  return quoted ? quoted->size() - 2 : text.size() + 2;
}

// Rows without a value add nothing, in the same way that listOf and groupBySession skip them.
void LKComPackageLength::apply(Totals& totals, Table table, const LKComPackageRows::Row& row, size_t length) const {
  if (!row.value) return;
  switch (table) {
    case Table::kSessions:
      ++totals.sessions.count;
      totals.sessions.sum += length;
      break;
    case Table::kErrors:
      ++totals.errors.count;
      totals.errors.sum += length;
      break;
    case Table::kEvents: {
      bool game = row.kind == "gkv";
      Groups& groups = game ? totals.gkv : totals.ekv;
      const auto& sessions = game ? gkvSessions_ : ekvSessions_;
      // The session is looked up among sessions counted by add, not in totals. So a lengthWith
      // probe for a row in a new session counts a new group.
      if (sessions.count(row.session)) {
        groups.sum += length + 1;  // a comma and the row
      } else {
        ++groups.groups;
        // Example: for session "s1" and a row 20 characters long, the quoted session is 4
        // characters, plus 5 for the braces, colon and brackets, plus 20, giving 29.
        groups.sum += quotedLength(row.session) + 5 + length;  // {"session":[row]}
      }
      break;
    }
  }
}

// Example: errors of 10 and 12 characters give a list of 2+22+1 = 25 and a member of 7+1+25 = 33.
// The body {"error":[...]} is then 2+33 = 35, and without a header the package is 26+35 = 61.
size_t LKComPackageLength::lengthOf(const Totals& totals) const {
  size_t members = 0, text = 0;
  auto member = [&](size_t key, size_t value) {
    text += key + 1 + value;
    ++members;
  };
  // Two brackets, the rows, and count-1 commas. It is called only with a non-zero count.
  auto list = [](size_t count, size_t sum) { return 2 + sum + count - 1; };
  if (totals.errors.count) member(7, list(totals.errors.count, totals.errors.sum));  // "error":[...]
  if (totals.ekv.groups) member(5, list(totals.ekv.groups, totals.ekv.sum));         // "ekv":[...]
  if (totals.gkv.groups) member(5, list(totals.gkv.groups, totals.gkv.sum));
  if (totals.sessions.count) member(10, list(totals.sessions.count, totals.sessions.sum));  // "sessions":[...]
  // With no rows and no outside-party data, packageWithRows would give nothing, so the length is
  // 0. Profile, game or experiment data alone do not make a package.
  if (members == 0 && !extrasMakeABody_) return 0;
  if (extrasCount_) {
    text += extrasLength_;
    ++members;  // the extras with their own commas count as one member here
  }
  // There are members-1 commas. members is at least 1 here, because a row list was counted or the
  // extras holding "tp" were.
  size_t body = 2 + text + members - 1;
  // {"header":H,"content":{"analytics":B}} or {"content":{"analytics":B}}
  return headerLength_ ? 36 + headerLength_ + body : 26 + body;
}

// This works on a copy, so a probe leaves the running totals unchanged.
size_t LKComPackageLength::lengthWith(Table table, const LKComPackageRows::Row& row, size_t length) const {
  Totals totals = totals_;
  apply(totals, table, row, length);
  return lengthOf(totals);
}

void LKComPackageLength::add(Table table, const LKComPackageRows::Row& row, size_t length) {
  apply(totals_, table, row, length);
  // The session count rises only after apply, so that apply still treats a session's first row as
  // opening a new group.
  if (table == Table::kEvents && row.value) ++(row.kind == "gkv" ? gkvSessions_ : ekvSessions_)[row.session];
}

size_t LKComPackageLength::length() const { return lengthOf(totals_); }

}  // namespace larkspur
