/*
 * Logs a session's end and forwards the session table calls to the shared record store, passing
 * the sessions table "__sd" where a table is named. addPage reads the session's stored page list,
 * appends the new pages in a common object shape and writes the whole list back. The caller picks
 * the automatic or manual list.
 */
#include "analytics/engine/lk_an_terminate.h"

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_log_format.h"
#include "analytics/common/lk_utils.h"
#include "analytics/store/lk_ua_db.h"
#include "platform/foundation/json.h"

namespace larkspur {

using platform::Value;

namespace {
constexpr const char* kSessionsTable = "__sd";
LKUaDB& store() { return LKUaDB::sharedInstance(); }

// A finished page as the session's page list keeps it.
Value pageRecord(const Value& page, bool autoPage) {
  // Automatic pages are read by member name and tagged type 0. A missing or non-numeric duration
  // or ts becomes 0.
  if (autoPage) {
    return Value{{"page_name", platform::memberOf(page, "page_name")},
                 {"duration", platform::doubleOf(platform::memberOf(page, "duration")).value_or(0)},
                 {"type", 0},
                 {"ts", platform::doubleOf(platform::memberOf(page, "ts")).value_or(0)}};
  }
  // Manual pages are read by position [name, duration, ts] and tagged type 1. A short array or a
  // non-array yields a default Value, so its numbers become 0.
  auto at = [&](size_t index) { return page.is_array() && page.size() > index ? page[index] : Value(); };
  return Value{{"page_name", at(0)},
               {"duration", platform::doubleOf(at(1)).value_or(0)},
               {"type", 1},
               {"ts", platform::doubleOf(at(2)).value_or(0)}};
}
}  // namespace

LKANTerminate::LKANTerminate(double durationMS) : duration(durationMS) { type = "terminate"; }

void LKANTerminate::outputLKLog() const {
  if (!LKConfigureCache::sharedInstance().logEnabled()) return;
  std::string text = "session_id=" + session_id + ", duration=" + std::to_string(duration);
  // The page list is added to the log line only when it holds at least one page.
  if (!pageViews.empty()) text += ",pageViews=" + describeValue(pageViews);
  LK_LOG(kLKLogFlagDebug, "analytics_init_debug8", text);
}

int64_t LKANTerminate::rowCountInTable(const std::string& sid) {
  return store().rowSdCountInTable(kSessionsTable, sid);
}
void LKANTerminate::clearDataInTable(const std::string& sid) { store().clearSdDataInTable(kSessionsTable, sid); }
void LKANTerminate::clearAllSdDataInTable() { store().clearAllSdDataInTable(kSessionsTable); }
void LKANTerminate::clearDataInTableWithVersion(const std::string& version) {
  store().clearDataInTableWithVersion(kSessionsTable, version);
}
void LKANTerminate::clearDataInTableWithVersion(const std::string& version, const std::string& sid) {
  store().clearSdDataInTableWithVersion(kSessionsTable, version, sid);
}
void LKANTerminate::insertSessionTable(const std::string& sid, const std::string& startTime) {
  store().insertSessionToSdTable(sid, startTime);
}
void LKANTerminate::insertSessionEndTable(const std::string& sid, const std::string& endTime) {
  store().insertSessionEndToSdTable(sid, endTime);
}
void LKANTerminate::insertPageTable(const std::string& sid, const std::string& page) {
  store().insertPageToSdTable(sid, page);
}
Value LKANTerminate::loadTable(const std::string& sid) { return store().loadSdTable(sid); }
Value LKANTerminate::loadTableWithVersion(const std::string& version) {
  return store().loadSdTableWithVersion(version);
}
Value LKANTerminate::loadTableWithVersion(const std::string& version, const std::string& sid) {
  return store().loadSdTableWithVersion(version, sid);
}

void LKANTerminate::addPage(const std::string& sid, const Value& pages, bool autoPage) {
  // A non-array input changes nothing, and the stored list is left as it was.
  if (!pages.is_array()) return;
  Value list = Value::array();
  Value stored = store().loadPageTable(sid);
  if (stored.is_array() && !stored.empty()) {
    // Only the first stored row is read. Its "autopage" or "page" text is parsed, and a list that
    // is empty, missing or not an array is replaced by a fresh one.
    auto text = platform::stringAt(stored[0], autoPage ? "autopage" : "page");
    if (text && !text->empty()) {
      if (auto parsed = platform::parseJson(*text); parsed && parsed->is_array()) list = *parsed;
    }
  }
  // Stored [A] plus pages [B, C] gives [A, B, C], which is then written back whole.
  for (const auto& page : pages) list.push_back(pageRecord(page, autoPage));
  // If serialization fails, the list is stored as "[]", dropping the old and new pages alike.
  std::string text = LKUtils::JSONFragment(list).value_or("[]");
  if (autoPage) {
    store().insertAutoPageToSdTable(sid, text);
  } else {
    store().insertPageToSdTable(sid, text);
  }
}

}  // namespace larkspur
