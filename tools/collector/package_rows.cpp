/*
 * Turns a decoded envelope payload into PackageRows. readPackage first checks the payload's shape,
 * then walks its "analytics" object, filling errors, then "ekv" and "gkv" events, then sessions
 * with their pages. Any shape that does not fit throws NotAPackage through refuse, so a caller
 * gets either a full PackageRows or an exception. The header's "st" member decides whether
 * sessions become session starts or session ends with their pages.
 */
#include "tools/collector/package_rows.h"

#include <charconv>
#include <cmath>

namespace collector {

using platform::Value;

namespace {

[[noreturn]] void refuse(const std::string& reason) { throw NotAPackage(reason); }

// The member as an array of objects; an absent member is an empty list.
const Value& objectList(const Value& owner, const char* member, const std::string& where) {
  // A function-local static empty array lets an absent member be returned by reference without a
  // temporary going out of scope.
  static const Value kNone = Value::array();
  if (!owner.contains(member)) return kNone;
  const Value& list = owner[member];
  if (!list.is_array()) refuse(where + "\"" + member + "\" is not a list");
  // Every item is checked before the list is returned, so callers can treat each item as an object
  // without checking again.
  for (const auto& item : list) {
    if (!item.is_object()) refuse(where + "\"" + member + "\" holds something that is not an object");
  }
  return list;
}

void readEvents(const Value& analytics, const char* kind, PackageRows& rows) {
  for (const auto& group : objectList(analytics, kind, "analytics ")) {
    // Each group maps session ids to event lists, and one EventRow is pushed per event: {"s1": [a,
    // b]} gives two rows with sessionId "s1".
    for (const auto& [sessionId, events] : group.items()) {
      if (!events.is_array()) refuse(std::string("analytics \"") + kind + "\" of a session is not a list");
      for (const auto& event : events) {
        if (!event.is_object()) refuse(std::string("analytics \"") + kind + "\" holds an event that is not an object");
        rows.events.push_back({kind, sessionId, event});
      }
    }
  }
}

void readSessions(const Value& analytics, bool sessionStarts, PackageRows& rows) {
  for (const auto& session : objectList(analytics, "sessions", "analytics ")) {
    // A session-start package yields only sessionStarts; the pages of its sessions are not read.
    if (sessionStarts) {
      rows.sessionStarts.push_back({session});
      continue;
    }
    rows.sessions.push_back({session});
    // A session without a text "id" gives its pages an empty session id.
    std::string sessionId = textOf(session, "id").value_or("");
    for (const auto& page : objectList(session, "pages", "a session's ")) rows.pages.push_back({sessionId, page});
  }
}

}  // namespace

std::optional<int64_t> integerOf(const Value& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    // Magnitudes above 9e18 are refused because they would not fit int64_t (about 9.22e18 at
    // most); the cast truncates toward zero, so 12.9 gives 12.
    if (!std::isfinite(number) || std::fabs(number) > 9.0e18) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars takes an optional leading minus but no plus, spaces or trailing text: "42" gives
  // 42, while "42ms" and "" give nothing.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

std::optional<std::string> textOf(const Value& object, const char* member) {
  if (!object.is_object() || !object.contains(member) || !object[member].is_string()) return std::nullopt;
  return object[member].get<std::string>();
}

PackageRows readPackage(const Value& payload) {
  if (!payload.is_object()) refuse("the payload is not a JSON object");
  if (!payload.contains("header") || !payload["header"].is_object()) refuse("the payload has no \"header\" object");
  // Every top-level member, not only "analytics", must be an object.
  for (const auto& [key, content] : payload.items()) {
    if (!content.is_object()) refuse("the payload's \"" + key + "\" is not an object");
  }
  PackageRows rows;
  // A payload without analytics gives empty rows, not an error.
  if (!payload.contains("analytics")) return rows;
  const Value& analytics = payload["analytics"];
  for (const auto& error : objectList(analytics, "error", "analytics ")) rows.errors.push_back({error});
  readEvents(analytics, "ekv", rows);
  readEvents(analytics, "gkv", rows);
  // Comparing the optional with "1" is false when "st" is absent or not text, so such packages
  // count as session ends.
  bool sessionStarts = textOf(payload["header"], "st") == "1";
  readSessions(analytics, sessionStarts, rows);
  return rows;
}

}  // namespace collector
