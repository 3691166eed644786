/*
 * Builds the stored JSON and debug lines of event records and computes durations of timed events.
 * It forwards events-table calls to the record store with "__et". It also keeps a mutex-guarded
 * list of records returned by the work queue, which recording threads empty so that records are
 * freed on their side.
 */
#include "analytics/engine/lk_com_event.h"

#include <atomic>
#include <iterator>
#include <mutex>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_log_format.h"
#include "analytics/common/lk_utils.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/store/lk_ua_db.h"
#include "platform/foundation/json.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

namespace {
constexpr const char* kEventsTable = "__et";

bool loggingOn() { return LKConfigureCache::sharedInstance().logEnabled(); }
}  // namespace

// The creation time is read once here, so ts is when the record was built, not when it was stored.
LKComBaseEvent::LKComBaseEvent() : ts(static_cast<double>(LKUtils::UTCIntervalMS())) {}

// The session is copied at construction, so a record keeps the session that was current when it
// was made.
LKComEvent::LKComEvent() : session_id(StatlyInternal::sharedInstance().sessionID()), pn(LKUtils::processName()) {}

Value LKComEvent::lkComEventDic() const {
  Value dic = Value::object();
  dic["id"] = event_id;
  // The label is stored under the event id itself: id "buy" with label "red" gives
  // {"id":"buy","buy":"red"}.
  if (!label.empty()) dic[event_id] = label;
  if (values.is_object()) {
    // An attribute named like the event id overwrites the label.
    for (const auto& [key, value] : values.items()) dic[key] = value;
  }
  // ts, pn and ds are written last, so they win over attributes of the same name.
  dic["ts"] = platform::numberValue(ts);
  dic["pn"] = pn;
  // sws fills the upper 16 bits and hws the lower ones: sws 2 and hws 3 give 2*65536+3 = 131075.
  dic["ds"] = static_cast<int64_t>(sws) * 65536 + hws;
  return dic;
}

Value LKComCountEvent::lkComEventDic() const {
  Value dic = LKComEvent::lkComEventDic();
  // A zero or negative duration is left out of the stored JSON.
  if (du > 0) dic["du"] = du;
  return dic;
}

Value LKComCalculationEvent::lkComEventDic() const {
  Value dic = LKComEvent::lkComEventDic();
  if (!ct.empty()) dic["__ct__"] = ct;
  return dic;
}

void LKComCountEvent::outputLKLog() const {
  // Only "ekv" and "gkv" records are logged; any other type logs nothing.
  if (!loggingOn() || (type != "ekv" && type != "gkv")) return;
  std::string text = "session_id=" + session_id + ", id=" + event_id;
  if (du > 0) text += ", duration=" + std::to_string(du);
  if (!key.empty()) text += ",key=" + key;
  if (!values.empty()) text += ",values=" + describeValue(values);
  LK_LOG(kLKLogFlagDebug, type == "ekv" ? "analytics_init_debug9" : "analytics_init_debug10", text);
}

void LKComCalculationEvent::outputLKLog() const {
  if (!loggingOn()) return;
  std::string text = "session_id=" + session_id + ", event=" + event_id;
  if (!label.empty()) text += ", label=" + label;
  if (!ct.empty()) text += ", ct=" + ct;
  if (!values.empty()) text += ",values=" + describeValue(values);
  LK_LOG(kLKLogFlagDebug, "analytics_init_debug7", text);
}

// The difference is truncated to whole milliseconds and then narrowed to 32 bits.
void LKComCountEvent::updateDu() { du = static_cast<int32_t>(static_cast<int64_t>(LKUtils::UTCIntervalMS() - ts)); }

void LKComCountEvent::updateDuWithEndEvent(const LKComEvent& end) {
  // The end record's time is used only if it is a count event with a positive ts. Otherwise the
  // duration runs to now.
  if (dynamic_cast<const LKComCountEvent*>(&end) && end.ts > 0) {
    du = static_cast<int32_t>(static_cast<int64_t>(end.ts - ts));
  } else {
    updateDu();
  }
}

namespace {
struct ReturnedRecords {
  std::mutex mutex;
  std::vector<std::shared_ptr<LKComEvent>> records;
  std::atomic<bool> any{false};
};
ReturnedRecords& returned() {
  static platform::NoDestructor<ReturnedRecords> records([] { return ReturnedRecords{}; });
  return *records;
}
// Past this many records waiting (no recording call for a while), the work queue frees them itself.
constexpr size_t kMostReturned = 256;
}  // namespace

void LKRecordReturn::giveBack(std::vector<std::shared_ptr<LKComEvent>>& records) {
  auto& back = returned();
  std::vector<std::shared_ptr<LKComEvent>> overflow;
  {
    std::lock_guard lock(back.mutex);
    // With 250 records waiting and 10 given, 260 passes 256. The 250 move to overflow and are
    // freed when this function returns, outside the lock, and the 10 stay.
    if (back.records.size() + records.size() > kMostReturned) {
      overflow.swap(back.records);
    }
    back.records.insert(back.records.end(), std::make_move_iterator(records.begin()),
                        std::make_move_iterator(records.end()));
    // The release store, paired with the acquire load in freeReturned, lets a recording thread see
    // the records before it takes them.
    back.any.store(true, std::memory_order_release);
  }
  records.clear();
}

void LKRecordReturn::freeReturned() {
  auto& back = returned();
  // This flag check without the lock keeps the common empty case cheap.
  if (!back.any.load(std::memory_order_acquire)) return;
  std::vector<std::shared_ptr<LKComEvent>> taken;
  {
    // try_to_lock means a recording thread never waits for the work queue or for another recording
    // thread.
    std::unique_lock lock(back.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    taken.swap(back.records);
    // The taken records are destroyed when the function ends, after the lock is released.
    back.any.store(false, std::memory_order_release);
  }
}

void LKComEvent::addEvent(const std::vector<std::shared_ptr<LKComEvent>>& events) {
  for (const auto& event : events) {
    // Null entries are skipped.
    if (!event) continue;
    auto text = LKUtils::JSONFragment(event->lkComEventDic());
    // A record that cannot be serialized is stored with empty text, and the result of the insert
    // is ignored.
    insertTable(event->session_id, event->event_id, text.value_or(""), event->type);
  }
}

bool LKComEvent::insertTable(const std::string& sid, const std::string& eventId, const std::string& event,
                             const std::string& type) {
  return LKUaDB::sharedInstance().insertEventToErTable(sid, eventId, event, type);
}

int64_t LKComEvent::rowCountInTable() { return LKUaDB::sharedInstance().rowCountInTable(kEventsTable); }

Value LKComEvent::loadTable(const std::string& sid) { return LKUaDB::sharedInstance().loadEtTable(sid); }

Value LKComEvent::loadTableWithVersion(const std::string& version) {
  return LKUaDB::sharedInstance().loadEtTableWithVersion(version);
}

Value LKComEvent::loadTableWithVersion(const std::string& version, const std::string& sid) {
  return LKUaDB::sharedInstance().loadEtTableWithVersion(version, sid);
}

void LKComEvent::clearDataInTable(const std::string& sid) {
  LKUaDB::sharedInstance().clearDataInTable(kEventsTable, sid);
}

void LKComEvent::clearDataInTableWithVersion(const std::string& version) {
  LKUaDB::sharedInstance().clearDataInTableWithVersion(kEventsTable, version);
}

void LKComEvent::clearDataInTableWithVersion(const std::string& version, const std::string& sid) {
  LKUaDB::sharedInstance().clearDataInTableWithVersion(kEventsTable, version, sid);
}

}  // namespace larkspur
