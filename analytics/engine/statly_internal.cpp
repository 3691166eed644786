/*
 * Runs the analytics engine's core work: construction wiring, routing of work-queue events, event
 * intake, batched writes to the record store, pairing of timed events, preset properties, saving,
 * and the answers given to the report policy. A dispatch event enters workEvent, which takes
 * sqlLock_ and routes it by type. An accepted event record is stamped with a session, marked if it
 * is a first-launch event, and placed by addEvent in events_, ekv_ or tmpContainer_. writeEvents
 * moves events_ and ekv_ into the store in one transaction, started either by a full batch or by
 * the timer that scheduleBoundedWrite keeps pending. sqlLock_ is recursive, so a helper that locks
 * it again on the same thread does not deadlock.
 */
#include "analytics/engine/statly_internal.h"

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_work_queue.h"
#include "analytics/config/lk_com_filter_manager.h"
#include "analytics/device/lk_helper.h"
#include "analytics/engine/larkspur_uncaught_exception_handler.h"
#include "analytics/engine/lk_a_attribute.h"
#include "analytics/engine/statly_app.h"
#include "analytics/engine/statly_event.h"
#include "analytics/engine/statly_session.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/store/lk_store_context.h"
#include "analytics/store/lk_ua_db.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/notification_center.h"

namespace larkspur {

using platform::Value;

namespace {

// Only events_ plus ekv_ count toward a batch; records parked in tmpContainer_ never trigger a
// write. With 9 waiting, adding the 10th writes all 10.
constexpr size_t kBatchSize = 10;
// A paired duration above this many milliseconds, or below 0, drops the timed event; 7199999 ms is
// one millisecond under two hours.
constexpr double kLongestTimedEventMS = 7199999;

// What the record store reads from the running engine.
class EngineStoreContext : public LKStoreContext {
 public:
  // Each answer is read from the shared instances at the time of the call, so the store sees the
  // current session and properties.
  std::string currentSessionId() const override { return StatlyInternal::sharedInstance().sessionID(); }
  int64_t engineState() const override { return StatlyInternal::sharedInstance().state(); }
  double launchTime() const override { return StatlySession::sharedInstance().launchTime(); }
  Value superProperties() const override { return LKAAttribute::sharedInstance().dplusDic(); }
  Value presetProperties() const override { return LKAAttribute::sharedInstance().dplusPreDic(); }
};

// Returns the configuration cache's aEnabled(). While it is true, workEvent drops every dispatch
// event with a warning.
bool analyticsOff() { return LKConfigureCache::sharedInstance().aEnabled(); }

}  // namespace

StatlyInternal& StatlyInternal::sharedInstance() {
  // Lives for the process: the dispatcher and queued work refer to it.
  static platform::NoDestructor<StatlyInternal> instance([] { return StatlyInternal(); });
  return *instance;
}

// The session id is made first. The store's shared instance is touched before the store context or
// the delegates that point at this engine are installed.
StatlyInternal::StatlyInternal() : sessionID_(StatlyApp::sessionId()) {
  LKUaDB::sharedInstance();
  Value stored = LKConfigureCache::objectWithKey("dplusFirstEvent");
  // Only a non-empty stored object replaces the empty default; a missing or malformed entry leaves
  // no first-event marks to give.
  if (stored.is_object() && !stored.empty()) track_list_ = stored;
  lkSetStoreContext(std::make_shared<EngineStoreContext>());
  LKComReportPolicyManager::sharedInstance().setDelegate(this);
  LKWorkDispatch::setZeroSessionStartSource(this);
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kLKReachabilityChangedNotificationFromLKCommon, nullptr, [](const platform::Notification& notification) {
        // A missing or non-integer status reads as 0 and is ignored; any other status sends a
        // reachability event carrying the app version.
        if (platform::integerOf(platform::memberOf(notification.userInfo, "status")).value_or(0) == 0) return;
        LKWorkDispatch::sendEvent(Value{{"version", LKHelper::appVersionString()}}, kLKTypeReachability,
                                  &StatlyInternal::sharedInstance());
      });
  LKEnvelopeBuild::setEnvelopeSubFolder("sessionstart", 100);
}

std::string StatlyInternal::sessionID() const {
  std::lock_guard lock(sessionMutex_);
  return sessionID_;
}

void StatlyInternal::setSessionID(std::string sessionID) {
  // A crash from now on ends this session.
  LarkspurUncaughtExceptionHandler::noteSession(sessionID, static_cast<double>(LKUtils::UTCIntervalMS()));
  std::lock_guard lock(sessionMutex_);
  sessionID_ = std::move(sessionID);
}

// Returns a copy taken under sqlLock_, so the caller can run it without holding the lock.
std::function<void()> StatlyInternal::cbBlock() const {
  std::lock_guard lock(sqlLock_);
  return cbBlock_;
}

void StatlyInternal::setCbBlock(std::function<void()> block) {
  std::lock_guard lock(sqlLock_);
  cbBlock_ = std::move(block);
}

int64_t StatlyInternal::state() const {
  std::lock_guard lock(sqlLock_);
  return state_;
}

void StatlyInternal::setErrorSupportInfo(const Value& info) {
  // A null info is ignored and the previous info is kept. This static method writes to the shared
  // instance under that instance's lock.
  if (info.is_null()) return;
  auto& engine = sharedInstance();
  std::lock_guard lock(engine.sqlLock_);
  engine.error_support_info_ = info;
}

bool StatlyInternal::isFiterEventID(const std::string& eventId) { return LKComFilterManager::isFiterEventID(eventId); }

bool StatlyInternal::isFiterPageName(const std::string& pageName) {
  return LKComFilterManager::isFiterPageName(pageName);
}

// Begun timed events and page items are not counted. For example, 3 events, 2 keyed, 0 errors and
// 4 parked records give 9.
size_t StatlyInternal::recordsInMemory() const {
  std::lock_guard lock(sqlLock_);
  return events_.size() + ekv_.size() + errors_.size() + tmpContainer_.size();
}

// ---- intake ----

void StatlyInternal::workEvent(const LKDispatchEvent& event) {
  // Must run on the work queue. The switch is checked before the lock is taken, so a refused event
  // never waits for it.
  LK_ASSERT_ON_WORK_QUEUE();
  if (analyticsOff()) {
    LK_LOG(kLKLogFlagWarning, "analytics_init_warn23");
    return;
  }
  std::lock_guard lock(sqlLock_);
  // This is null unless the record is an LKComCountEvent, in which case the begin and end cases do
  // nothing. `text` is the payload as a string, or empty for any other payload.
  auto count = std::dynamic_pointer_cast<LKComCountEvent>(event.record);
  auto text = platform::stringOf(event.object).value_or("");
  switch (event.eEventType) {
    case kLKTypeSessionStart:
      sessionStart(event.object);
      break;
    case kLKTypeSessionStop:
      sessionStop(event.object);
      break;
    case kLKTypeEvent:
      if (auto record = std::dynamic_pointer_cast<LKComEvent>(event.record)) intake(record);
      break;
    case kLKTypeAutoPageEnd:
      autoPageEnd(text, event.callTime);
      break;
    case kLKTypeEventBegin:
    case kLKTypeKeyedEventBegin:
      if (count) {
        // Keyed and plain timed events wait in separate maps, so a plain end never pairs with a
        // keyed begin of the same id.
        bool keyed = event.eEventType == kLKTypeKeyedEventBegin;
        eventBegin(count, keyed ? ekvBeginTimes_ : eventBeginTimes_, keyed);
      }
      break;
    case kLKTypeEventEnd:
    case kLKTypeKeyedEventEnd:
      if (count) {
        bool keyed = event.eEventType == kLKTypeKeyedEventEnd;
        eventEnd(count, keyed ? ekvBeginTimes_ : eventBeginTimes_, keyed);
      }
      break;
    case kLKTypePageView:
      pageView(event.object);
      break;
    case kLKTypePageBegin:
      pageBegin(text, event.callTime);
      break;
    case kLKTypePageEnd:
      pageEnd(text, event.callTime);
      break;
    case kLKTypeSignIn:
      signIn(event.object);
      break;
    case kLKTypeSignOff:
      signOff(event.object);
      break;
    case kLKTypeReachability:
      reachabilityRegained(event.object);
      break;
    case kLKTypeActivateDuringSession:
      activationDuringSession();
      break;
    case kLKTypeAutoPageBegin:
      autoPageBegin(text, event.callTime);
      break;
    case kLKTypeRegisterPreProperties:
      registerPresets(event.object);
      break;
    case kLKTypeUnregisterPreProperty:
      unregisterPreset(text);
      break;
    case kLKTypeClearPreProperties:
      clearPresets();
      break;
    case kLKTypeFirstLaunchEvents:
      LKAAttribute::addFirstLaunchEvents(event.object);
      break;
    case kLKTypeCollectCrashes:
      collectEarlierCrashes();
      break;
    default:
      // Unknown types are logged and otherwise ignored.
      LK_LOG(kLKLogFlagWarning, "analytics_init_warn22");
      break;
  }
}

// Passes in whether the scenario counts as a game (checkScenario(1)). A refusal means the caller
// drops the event; an acceptance counts it.
bool StatlyInternal::checkEventLimit() { return eventLimit_.accept(StatlyApp::checkScenario(1)); }

void StatlyInternal::stamp(LKComEvent& record) {
  // A record keeps the session that ran when the host made the call: by the time the work queue
  // takes it, the main thread may have begun the next one.
  if (!record.session_id.empty()) return;
  std::string current = sessionID();
  // With no running session, the record stays unstamped and a warning is logged, but the record is
  // still kept.
  if (current.empty()) {
    LK_LOG(kLKLogFlagWarning, "analytics_init_warn21");
    return;
  }
  record.session_id = std::move(current);
}

StatlyInternal::Records& StatlyInternal::arrayWithEventType(LKDispatchType type) {
  auto& session = StatlySession::sharedInstance();
  // While the app is in the background or no session runs, every record goes to tmpContainer_
  // whatever its type. Otherwise kLKTypeKeyedEvent selects ekv_ and any other type selects
  // events_.
  if (session.appInBackGround() || session.sessionStatus() == 0) return tmpContainer_;
  return type == kLKTypeKeyedEvent ? ekv_ : events_;
}

// Only a numeric entry of exactly 0 earns the mark. It is then set to 1 and persisted at once, so
// each id is marked once across launches. With {"buy": 0}, the first "buy" gets {"$st_fl": 1} and
// later ones get an empty object. An id absent from the list gets nothing, and "gkv" records are
// never marked.
Value StatlyInternal::eventAttribute(LKComEvent& record) {
  if (record.type == "gkv") return Value::object();
  LKAAttribute::megerImpintAndLocalForFirstLaunch();
  const Value& seen = platform::memberOf(track_list_, record.event_id);
  if (!seen.is_number() || seen.get<int64_t>() != 0) return Value::object();
  track_list_[record.event_id] = 1;
  LKConfigureCache::setObject(track_list_, "dplusFirstEvent");
  return Value{{"$st_fl", 1}};
}

void StatlyInternal::intake(const std::shared_ptr<LKComEvent>& record) {
  // The limit is asked first, so a refused event is neither stamped nor marked and does not use up
  // its first-launch mark.
  if (!checkEventLimit()) return;
  stamp(*record);
  Records& container = arrayWithEventType(kLKTypeEvent);
  Value marks = eventAttribute(*record);
  for (const auto& [key, value] : marks.items()) record->values[key] = value;
  addEvent(record, container);
}

// Whatever is still waiting after the batch write, including a batch the store refused, gets the
// bounded timer.
void StatlyInternal::addEvent(const std::shared_ptr<LKComEvent>& record, Records& container) {
  container.push_back(record);
  record->outputLKLog();
  if (events_.size() + ekv_.size() >= kBatchSize) writeEvents();
  if (!events_.empty() || !ekv_.empty()) scheduleBoundedWrite();
  // While uappSessionBegin_ is set, each added record also asks the report policy for a commit
  // job.
  if (uappSessionBegin_) beginPerformJob(1);
}

void StatlyInternal::scheduleBoundedWrite() {
  // The flag keeps at most one timer pending. The timer clears it before writing, so the retry
  // inside can schedule a new one.
  if (boundedWriteDue_) return;
  boundedWriteDue_ = true;
  LKWorkDispatch::getWorkQueue()->after(kMemoryBoundSeconds, [this] {
    // The timer runs later on the work queue, outside workEvent, so it takes the lock itself.
    std::lock_guard lock(sqlLock_);
    boundedWriteDue_ = false;
    writeEvents();
    // A store that cannot take them now (a full disk) is tried again a moment later.
    if (!events_.empty() || !ekv_.empty()) scheduleBoundedWrite();
  });
}

void StatlyInternal::writeEvents() {
  if (events_.empty() && ekv_.empty()) return;
  // The batch is a copy of both containers, so a failed transaction leaves events_ and ekv_ as
  // they were.
  Records batch = events_;
  batch.insert(batch.end(), ekv_.begin(), ekv_.end());
  bool written = LKUaDB::sharedInstance().file().transaction([&] {
    for (const auto& record : batch) {
      auto text = LKUtils::JSONFragment(record->lkComEventDic());
      if (!text) continue;  // checked on the way in; a record JSON cannot carry has nothing to keep
      // A single failed insert returns false and ends the transaction.
      if (!LKComEvent::insertTable(record->session_id, record->event_id, *text, record->type)) return false;
    }
    return true;
  });
  if (written) {
    // The batch's references are dropped before the containers are handed to giveBack.
    batch.clear();
    LKRecordReturn::giveBack(events_);
    LKRecordReturn::giveBack(ekv_);
    // The period's count is kept with the events it counts, so it holds across launches.
    eventLimit_.flush();
  }
}

// Takes the lock for callers outside workEvent; workEvent already holds it when it writes.
void StatlyInternal::flushMemoryEventsIntoDB() {
  std::lock_guard lock(sqlLock_);
  writeEvents();
}

// Error records go to errors_, and count and calculation records go to ekv_ (not events_), so the
// next writeEvents includes the latter. Any other record is dropped when the container is cleared.
void StatlyInternal::loadCacheFromTempContainer() {
  for (const auto& record : tmpContainer_) {
    if (record->type == "error") {
      errors_.push_back(record);
    } else if (std::dynamic_pointer_cast<LKComCountEvent>(record) ||
               std::dynamic_pointer_cast<LKComCalculationEvent>(record)) {
      ekv_.push_back(record);
    }
  }
  tmpContainer_.clear();
}

// ---- timed events ----

namespace {
// The key of a timed event: its id and its label (or primary key); a missing one prints as null.
std::string timedKey(const LKComCountEvent& record, bool keyed) {
  // "play" with label "lvl1" keys as "playlvl1", and with no label as "play(null)"; keyed events
  // use the primary key instead of the label.
  const std::string& second = keyed ? record.key : record.label;
  return record.event_id + (second.empty() ? "(null)" : second);
}
}  // namespace

// The begin is marked and stamped at begin time, and those values travel with it into the stored
// record. New begins go to the front, so eventEnd pairs an end with the most recent unmatched
// begin of the same key. Begins at 100 and 300 followed by an end at 500 pair the end with the 300
// one.
void StatlyInternal::eventBegin(const std::shared_ptr<LKComCountEvent>& record, BeginTimes& begun, bool keyed) {
  Value marks = eventAttribute(*record);
  for (const auto& [key, value] : marks.items()) record->values[key] = value;
  stamp(*record);
  begun[timedKey(*record, keyed)].push_front(record);
  LK_LOG(kLKLogFlagDebug, keyed ? "analytics_init_debug16" : "analytics_init_debug15", record->event_id,
         keyed ? record->key : record->label);
}

void StatlyInternal::eventEnd(const std::shared_ptr<LKComCountEvent>& record, BeginTimes& begun, bool keyed) {
  stamp(*record);
  // An end with no id, or a keyed end with no primary key, pairs with nothing.
  if (record->event_id.empty() || (keyed && record->key.empty())) return;
  auto found = begun.find(timedKey(*record, keyed));
  if (found == begun.end() || found->second.empty()) return;
  auto first = found->second.front();
  found->second.pop_front();
  // An emptied queue is erased, so keys of finished events do not pile up in the map.
  if (found->second.empty()) begun.erase(found);
  first->updateDuWithEndEvent(*record);
  // The begin is consumed even when it is dropped here. The limit is asked only after the duration
  // is in range, so an out-of-range event is not counted against it.
  if (first->du > kLongestTimedEventMS || first->du < 0 || !checkEventLimit()) return;
  // The begin record, now holding the duration, is what gets stored; the end record is discarded.
  addEvent(first, arrayWithEventType(keyed ? kLKTypeKeyedEvent : kLKTypeEvent));
}

// ---- preset properties ----

void StatlyInternal::registerPresets(const Value& properties) {
  auto& attributes = LKAAttribute::sharedInstance();
  Value current = attributes.dplusPreDic();
  // A stored value that is not an object is replaced by an empty one, so it is written back as {}
  // even when nothing is registered.
  if (!current.is_object()) current = Value::object();
  if (properties.is_object()) {
    Value merged = current;
    for (const auto& [key, value] : properties.items()) merged[key] = value;
    // The filter sees the old and new properties together, but only what it returns is copied into
    // `current`. If it returns nothing or an empty object, `current` keeps the old set and a
    // warning is logged.
    auto filtered = LKAAttribute::propertyFilter(merged, std::string("pre"));
    if (filtered && !filtered->empty()) {
      for (const auto& [key, value] : filtered->items()) current[key] = value;
      LK_LOG(kLKLogFlagInfo, "analytics_init_info5");
    } else {
      LK_LOG(kLKLogFlagWarning, "analytics_init_warn5");
    }
  }
  attributes.setDplusPreDic(current);
}

void StatlyInternal::unregisterPreset(const std::string& key) {
  auto& attributes = LKAAttribute::sharedInstance();
  // Keys over 128 bytes are refused before any lookup, and nothing is written.
  if (key.size() > 128) {
    LK_LOG(kLKLogFlagError, "analytics_init_error69", static_cast<int64_t>(128));
    return;
  }
  Value current = attributes.dplusPreDic();
  if (current.contains(key)) {
    current.erase(key);
    LK_LOG(kLKLogFlagInfo, "analytics_init_info7");
  } else {
    LK_LOG(kLKLogFlagWarning, "analytics_init_warn16");
  }
  // The remaining set is written (or the file removed when nothing is left), so a removed
  // property does not come back at the next launch.
  attributes.setDplusPreDic(current);
}

void StatlyInternal::clearPresets() { LKAAttribute::sharedInstance().setDplusPreDic(Value::object()); }

// ---- saving ----

void StatlyInternal::saveAndCleanCache() {
  std::lock_guard lock(sqlLock_);
  // Parked records are moved first so that the write below includes them. Pages go under the
  // handled session, not under the one the main thread may already have begun.
  loadCacheFromTempContainer();
  writeEvents();
  std::string sid = handledSessionId();
  if (!pageItems_.empty()) LKANTerminate::addPage(sid, pageItems_, false);
  if (!vcDic_.empty()) LKANTerminate::addPage(sid, vcDic_, true);
  pageItems_ = Value::array();
  vcDic_ = Value::array();
  terminates_.clear();
  errors_.clear();
  // The limit's count and the app version are saved last, after the records.
  eventLimit_.flush();
  LKConfigureCache::setObject(Value(LKHelper::appVersionString()), "LKAppVersion");
}

// ---- the policy ----

bool StatlyInternal::hasJob() {
  std::lock_guard lock(sqlLock_);
  // Without an app key there is never a job, whatever is waiting. Memory is checked first, so the
  // store is queried only when memory holds none of these records.
  if (!LKConfigureCache::sharedInstance().appkey()) return false;
  if (!terminates_.empty() || !events_.empty() || !ekv_.empty() || !tmpContainer_.empty()) return true;
  auto& store = LKUaDB::sharedInstance();
  // A session counts once it ended: the running one's open row is nothing to send yet.
  return store.rowCountInTable("__et") > 0 || store.rowSdCountInTable("__sd", "") > 0 ||
         store.rowCountInTable("__er") > 0;
}

bool StatlyInternal::shoudleSetupReportDataWithContext(const Value& context) {
  LK_ASSERT_ON_WORK_QUEUE();
  return LKComReportPolicyManager::sharedInstance().shoudleSetupReportDataWithContext(context);
}

bool StatlyInternal::appInBackGround() const { return StatlySession::sharedInstance().appInBackGround(); }

bool StatlyInternal::additionalConditionFromDelegateWithReportPolicyType(int64_t type, const Value& context) {
  auto& session = StatlySession::sharedInstance();
  // An app that is being killed, or one with no session, never reports, whatever the policy.
  if (session.appBeKilling()) {
    LK_LOG(kLKLogFlagDebug, "analytics_init_debug11");
    return false;
  }
  if (session.sessionStatus() == 0) return false;
  if (type == kLKPolicyDefcon) {
    return (context.is_object() && context.contains("LKComSBDefconLastPost")) || hasJob();
  }
  if (type == kLKPolicyBatch) {
    bool pass = false;  // decided before the look into the store
    // A numeric context passes only when it is exactly 0: 0 passes, while 3 fails without a look
    // into the store. An object context passes by its lkIdleFrom: reachability or activation
    // passes, and network passes when an ended session waits in the store.
    if (context.is_number()) {
      pass = context.get<double>() == 0;
    } else if (context.is_object()) {
      auto idle = platform::stringAt(context, "lkIdleFrom").value_or("");
      pass = idle == "lkReachability" || idle == "lkAppActivate" ||
             (idle == "lkNetwork" && LKUaDB::sharedInstance().rowSdCountInTable("__sd", "") > 0);
    }
    return pass && hasJob();
  }
  // Any other policy type depends only on whether there is a job.
  return hasJob();
}

void StatlyInternal::beginPerformJob(int64_t context) {
  LKComReportPolicyManager::sharedInstance().startCommitJobWithHandler(
      [this](bool verdict, int64_t type, const Value&, const Value&) {
        // A passing verdict builds the report data; a refused interval policy still builds an
        // activation session.
        if (verdict) {
          buildDataForBegonia();
        } else if (type == kLKPolicyInterval) {
          buildActivateSessionForBegonia();
        }
      },
      Value(context));
}

}  // namespace larkspur
