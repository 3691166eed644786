// The session side of StatlyInternal: starts and stops, the session-start envelope, version
// changes, sign-in and sign-off, and page views.

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/device/lk_helper.h"
#include "analytics/device/statly_location.h"
#include "analytics/engine/lk_a_attribute.h"
#include "analytics/engine/lk_com_package.h"
#include "analytics/engine/statly_app.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/engine/statly_session.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/store/lk_ua_db.h"
#include "platform/foundation/json.h"

namespace larkspur {

using platform::Value;

namespace {

// The clock reading as a double, so it can be added to the fractional start and duration values
// that stop records carry.
double nowMS() { return static_cast<double>(LKUtils::UTCIntervalMS()); }

// A time as "%@" prints a number: whole milliseconds without a fraction.
std::string timeText(double milliseconds) {
  // A whole value such as 1500.0 prints as "1500". A value with a fraction, such as 1500.25,
  // prints with three decimals as "1500.250".
  if (std::trunc(milliseconds) == milliseconds) return std::to_string(static_cast<int64_t>(milliseconds));
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", milliseconds);
  return text;
}

std::string currentVersion() { return LKHelper::appVersionString(); }

// Both texts are taken by value and lowercased, so "1.2.0-Beta" and "1.2.0-beta" count as one
// version. Nothing else is normalised, so "1.2" and "1.2.0" still differ.
bool sameVersion(std::string a, std::string b) {
  auto lower = [](std::string& text) {
    // The cast to unsigned char matters: std::tolower on a negative char value is undefined.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  lower(a);
  lower(b);
  return a == b;
}

// Only the status values 1 and 2 count as usable. Any other value, 0 included, makes the gated
// session-start paths hold back.
bool networkUsable() {
  int32_t status = LKConfigureCache::sharedInstance().eNetStatus();
  return status == 1 || status == 2;
}

}  // namespace

// ---- starts and stops ----

void StatlyInternal::sessionStart(const Value& object) {
  // Each field has a fallback: a missing lkState gives 0, a missing sessionId gives sessionID(),
  // and a missing startTime gives the session's last launch time.
  state_ = platform::integerOf(platform::memberOf(object, "lkState")).value_or(0);
  handledSession_ = {platform::stringAt(object, "sessionId").value_or(sessionID()),
                     platform::doubleOf(platform::memberOf(object, "startTime"))
                         .value_or(StatlySession::sharedInstance().lastLaunchTime())};
  // The version check runs before this session's own rows are written. The old version's backlog
  // and start envelope therefore leave under the old version before anything is stored under the
  // current one.
  bool versionChanged = false;
  handleVersionChange(versionChanged);
  sessionStartForBegonia(Value(), currentVersion(), false, false);
  loadCacheFromTempContainer();
  LKANTerminate::insertSessionTable(handledSession_.id, timeText(handledSession_.start));
  // setupReportData returns an empty object until uappSessionBegin_ is true, so no report body is
  // built before the first session start.
  dplusSessionBegin_ = uappSessionBegin_ = true;
  // A session that starts in the background (state 3) after a version change sends nothing yet.
  if (!versionChanged || state_ != 3) beginPerformJob(0);
  LK_LOG(kLKLogFlagInfo, "analytics_init_info3", handledSession_.id);
}

// Before any start or cut has set an id, the engine's current sessionID() stands in.
std::string StatlyInternal::handledSessionId() const {
  return handledSession_.id.empty() ? sessionID() : handledSession_.id;
}

// Each missing field falls back: the id to sessionID(), and the start and duration to 0.
StatlyInternal::SessionSpan StatlyInternal::spanOfStop(const Value& stop) {
  return {platform::stringAt(stop, "sessionId").value_or(sessionID()),
          platform::doubleOf(platform::memberOf(stop, "startTime")).value_or(0),
          platform::doubleOf(platform::memberOf(stop, "duration")).value_or(0)};
}

void StatlyInternal::sessionStop(const Value& stop) {
  SessionSpan span = spanOfStop(stop);
  // The open auto-tracked page is closed first, so stopSession below still finds it in vcDic_ and
  // files it with this session.
  doPairCurAutoPage(span.endOr(nowMS()));
  stopSession(span.sessionId, span.start, span.duration);
  LK_LOG(kLKLogFlagInfo, "analytics_init_info4", span.sessionId);
  // Storing the version that just ran means the next sessionStart's handleVersionChange compares
  // against it.
  LKConfigureCache::setObject(Value(currentVersion()), "LKAppVersion");
  saveAndCleanCache();
  LK_LOG(kLKLogFlagInfo, "analytics_init_info2");
  beginPerformJob(0);
}

// This does the same work as sessionStop, under sqlLock_, but without storing the version, logging
// or starting a job.
void StatlyInternal::stopSessionNow(const Value& stop) {
  std::lock_guard lock(sqlLock_);
  SessionSpan span = spanOfStop(stop);
  doPairCurAutoPage(span.endOr(nowMS()));
  stopSession(span.sessionId, span.start, span.duration);
  saveAndCleanCache();
}

// Off the work queue, it first waits up to kTerminationDrainSeconds for queued work to finish. On
// timeout it logs a warning and saves anyway. With a stop record it closes that session; without
// one it only saves the caches.
void StatlyInternal::saveAtTermination(const std::optional<Value>& stop) {
  if (!isOnWorkQueue() && !LKWorkDispatch::waitUntilIdleFor(kTerminationDrainSeconds)) {
    LK_LOG(kLKLogFlagWarning, "analytics_init_warn31", kTerminationDrainSeconds);
  }
  if (stop) {
    stopSessionNow(*stop);
  } else {
    saveAndCleanCache();
  }
}

// Only a session that started in the background (state 3) moves to state 4, and only once. Its
// start row then takes session.launchTime() in doCreateSessionStartForBegonia.
void StatlyInternal::activationDuringSession() {
  if (state_ != 3) return;
  state_ = 4;
  sessionStartForBegonia(Value(), currentVersion(), false, false);
}

void StatlyInternal::stopSession(const std::string& sessionId, double startTime, double duration) {
  std::lock_guard lock(sqlLock_);
  auto record = std::make_shared<LKANTerminate>(duration);
  // The end row is stamped at start plus duration: a start of 1000 and a duration of 250 give
  // "1250".
  LKANTerminate::insertSessionEndTable(sessionId, timeText(startTime + duration));
  record->session_id = sessionId;
  if (auto taken = StatlyLocation::sharedInstance().takeFix()) {
    const LKLocationFix& fix = *taken;
    Value location = Value::array(
        {Value{{"lat", fix.latitude}, {"lng", fix.longitude}, {"ts", static_cast<int64_t>(fix.gps_time)}}});
    // If the fix cannot be serialised, an empty list "[]" is stored instead.
    LKUaDB::sharedInstance().insertLocationToSdTable(sessionId, LKUtils::JSONFragment(location).value_or("[]"));
    record->latitude = fix.latitude;
    record->longitude = fix.longitude;
    record->gps_time = static_cast<int64_t>(fix.gps_time);
  }
  // Manually timed pages are filed with false and auto-tracked pages with true. Both buffers start
  // empty for the next session.
  if (!pageItems_.empty()) LKANTerminate::addPage(sessionId, pageItems_, false);
  if (!vcDic_.empty()) LKANTerminate::addPage(sessionId, vcDic_, true);
  pageItems_ = Value::array();
  terminates_.push_back(record);
  record->outputLKLog();
  // Pending begin times are dropped, so an event begun in this session cannot be ended in the next
  // one.
  ekvBeginTimes_.clear();
  eventBeginTimes_.clear();
  vcDic_ = Value::array();
}

// ---- version changes ----

void StatlyInternal::handleVersionChange(bool& changed) {
  std::string current = currentVersion();
  auto stored = platform::stringOf(LKConfigureCache::objectWithKey("LKAppVersion"));
  // On the first run with no stored version, it records the pre-version text and date and stores
  // the current version. changed stays false, so nothing is sent.
  if (!stored) {
    LKComPackage::setPreVersionStringInLocal(LKComPackage::preVersionString());
    LKComPackage::setPreVersionDateStringInLocal(LKComPackage::generateNewPreVersionDate());
    LKConfigureCache::setObject(Value(current), "LKAppVersion");
    return;
  }
  if (sameVersion(*stored, current)) return;
  changed = true;
  const std::string old = *stored;
  // The body is built from the old version's rows before the stored version changes.
  auto body = ForceBuildReportDataWithVersion(old);
  const std::string previous = LKComPackage::preVersionString();
  const std::string previousDate = LKComPackage::preVersionDateString();
  // Each body's own header is reused when it is an object. The previous-version fields and
  // app_version are overwritten so the envelope is labelled with the old version.
  auto oldHeader = [&](const std::optional<Value>& of) {
    Value header = of && platform::memberOf(*of, "header").is_object() ? (*of)["header"] : Value::object();
    header["$pr_ve"] = previous;
    header["$ud_da"] = previousDate;
    header["app_version"] = old;
    return header;
  };
  // isProFile is true, so the start envelope skips the network and zero-state gate in
  // sessionStartPackage.
  sessionStartForBegonia(oldHeader(body), old, true, true);
  LKConfigureCache::setObject(Value(old), "LKAppPreVersion");
  LKConfigureCache::setObject(Value(LKComPackage::generateNewPreVersionDate()), "LKAppPreVersionDate");
  LKConfigureCache::setObject(Value(current), "LKAppVersion");
  // The old version's backlog leaves in as many bodies as it takes, each under its own version
  // (no later report looks at another version's rows); at most as many as the outbox holds.
  for (size_t sent = 0; body && !body->empty() && sent < kLKMaxRootEnvelopes; ++sent) {
    // The row count is read before removeCacheData, which can reset reported_.
    size_t rows = reported_.count();
    Value result = LKEnvelopeBuild::sharedInstance().buildEnvelopeWithExtHeader(oldHeader(body),
                                                                                platform::memberOf(*body, "content"));
    removeCacheData(result, old);
    auto code = platform::integerOf(platform::memberOf(result, "exception"));
    bool tooLarge = code && (*code == static_cast<int>(LKEnvelopeError::kPayloadTooLarge) ||
                             *code == static_cast<int>(LKEnvelopeError::kEnvelopeTooLarge));
    // The loop stops when a body carried no rows or failed for a reason other than size. After a
    // size refusal, removeCacheData has shrunk the budget or learned the ratio, so the rebuild is
    // smaller.
    if (rows == 0 || (code && !tooLarge)) break;  // a too-large body is tried again smaller
    body = ForceBuildReportDataWithVersion(old);
    // A rebuilt body with no rows means the old version's backlog is empty.
    if (reported_.count() == 0) break;
  }
}

// ---- the session-start record and envelope ----

void StatlyInternal::sessionStartForBegonia(const Value& header, const std::string& version, bool isProFile,
                                            bool isMake) {
  // Under the defcon policy, the policy decides and the real defcon level is used. If the policy
  // refuses a non-make call, only the start row is stored, to go out later. Without that policy,
  // defcon 0 is passed.
  auto& manager = LKComReportPolicyManager::sharedInstance();
  int32_t defcon = LKEnvelopeBuild::sharedInstance().defcon();
  if (manager.storedReportPolicyType() == kLKPolicyDefcon) {
    Value lastPost = LKConfigureCache::objectWithKey("lkSBLastPostInterval");
    // The last post interval is passed only when it is a number; otherwise null goes in.
    Value context{{"LKComSBDefconLastPost", lastPost.is_number() ? lastPost : Value()}};
    auto policy = manager.curReportPolicy();
    if (policy && policy->doShouldCommitJobwithContext(context)) {
      if (isMake) {
        doMakeSessionStartEnvelopeForBegonia(header, version, defcon, isProFile);
      } else {
        doSessionStartForBegonia(header, version, defcon, isProFile);
      }
    } else if (!isMake) {
      doCreateSessionStartForBegonia(header, version);
    }
    return;
  }
  if (isMake) {
    doMakeSessionStartEnvelopeForBegonia(header, version, 0, isProFile);
  } else {
    doSessionStartForBegonia(header, version, 0, isProFile);
  }
}

void StatlyInternal::doSessionStartForBegonia(const Value& header, const std::string& version, int32_t defcon,
                                              bool isProFile) {
  // An empty version falls back to the current one. The row is written before the envelope is
  // made, so the envelope can include it.
  std::string which = version.empty() ? currentVersion() : version;
  doCreateSessionStartForBegonia(header, which);
  doMakeSessionStartEnvelopeForBegonia(header, which, defcon, isProFile);
}

void StatlyInternal::doCreateSessionStartForBegonia(const Value& header, const std::string& version) {
  (void)header;
  (void)version;
  std::string sid = handledSessionId();
  if (sid.empty()) return;
  auto& session = StatlySession::sharedInstance();
  // The start time is chosen in order. State 4 takes launchTime(). Otherwise a positive handled
  // start is used, and failing that, lastLaunchTime(). For example, a handled start of 0 falls
  // through to lastLaunchTime().
  double start = state_ == 4                 ? session.launchTime()
                 : handledSession_.start > 0 ? handledSession_.start
                                             : session.lastLaunchTime();
  Value property = Value::object();
  Value presets = LKAAttribute::sharedInstance().dplusPreDic();
  // Preset properties are attached only when they form a non-empty object.
  if (presets.is_object() && !presets.empty()) property["_$pp"] = presets;
  property["state_s"] = state_;
  LKUaDB::sharedInstance().insertSessionToStTable(sid, timeText(start), LKUtils::JSONFragment(property).value_or("{}"));
}

std::optional<Value> StatlyInternal::sessionStartPackage(const Value& header, const std::string& version,
                                                         int32_t defcon, bool isProFile, bool gated) {
  Value extra{{"st", "1"}};
  // st is set first, so a header carrying its own "st" overrides it.
  if (header.is_object()) {
    for (const auto& [key, value] : header.items()) extra[key] = value;
  }
  // The installation's first activation is announced ("atm") by the first session-start envelope
  // that is really made; markFirstActivationSent records it then, not before.
  bool firstActivation = LKConfigureCache::objectWithKey("lkActivateMsg").is_null();
  if (firstActivation) extra["atm"] = "1";
  // When gated, nothing is built unless the network is usable and zero state has ended, or this is
  // the first activation, or isProFile is set.
  if (gated && !((networkUsable() && zeroStateEnded()) || firstActivation || isProFile)) return std::nullopt;
  Value starts = LKUaDB::sharedInstance().loadStTableWithVersion(version, "");
  // The defcon level decides the content. Level 0 sends full start rows plus the profile, or
  // nothing if there are none. Level 1 sends only id and start time. Level 2 sends one fresh entry
  // for the current session, stamped now. Level 3 sends metadata only. Any other level sends
  // nothing.
  switch (defcon) {
    case 0:
      if (starts.empty()) return std::nullopt;
      return LKComPackage::packageWithErrors(Value(), Value(), Value(), Value(), profileData(), Value(), Value(), extra,
                                             starts);
    case 1: {
      Value reduced = Value::array();
      for (const auto& start : starts) {
        reduced.push_back(Value{{"sessionId", platform::memberOf(start, "sessionId")},
                                {"start_time", platform::memberOf(start, "start_time")}});
      }
      if (reduced.empty()) return std::nullopt;
      return LKComPackage::packageWithErrors(Value(), Value(), Value(), Value(), Value(), Value(), Value(), extra,
                                             reduced);
    }
    case 2: {
      char now[32];
      std::snprintf(now, sizeof now, "%" PRIu64, static_cast<uint64_t>(LKUtils::UTCIntervalMS()));
      Value one = Value::array({Value{{"sessionId", StatlyApp::sessionId()}, {"start_time", now}}});
      return LKComPackage::packageWithErrors(Value(), Value(), Value(), Value(), Value(), Value(), Value(), extra, one);
    }
    case 3:
      return LKComPackage::packageMetadataWithExtHeadersData(extra);
    default:
      return std::nullopt;
  }
}

void StatlyInternal::markFirstActivationSent(const Value& package) {
  // A missing or different atm header leaves the stored marker untouched, so a later start package
  // still announces activation.
  if (platform::stringAt(platform::memberOf(package, "header"), "atm") != "1") return;
  // Once set, the key is no longer null at sessionStartPackage, so no later package carries atm.
  LKConfigureCache::setObject(Value(LKUtils::UTCIntervalMS()), "lkActivateMsg");
}

void StatlyInternal::doMakeSessionStartEnvelopeForBegonia(const Value& header, const std::string& version,
                                                          int32_t defcon, bool isProFile) {
  auto package = sessionStartPackage(header, version, defcon, isProFile, true);
  if (!package || !package->contains("content")) return;
  Value result = LKEnvelopeBuild::sharedInstance().buildEnvelopeWithExtHeader(
      platform::memberOf(*package, "header"), platform::memberOf(*package, "content"), "sessionstart");
  // The start rows go only once an envelope (or a parked payload) carries them.
  if (!result.empty() && !result.contains("exception")) {
    markFirstActivationSent(*package);
    LKUaDB::sharedInstance().clearStDataInTable("__st", version, "");
    LK_LOG(kLKLogFlagDebug, "analytics_init_debug17", platform::memberOf(*package, "header"));
  }
}

// This path is ungated and writes to the cache table instead of an envelope. Only an exception
// keeps the start rows; unlike the Begonia path, an empty result still clears them.
void StatlyInternal::doMakeSessionStartEnvelopeForZero(const Value& header, const std::string& version, int32_t defcon,
                                                       bool isProFile) {
  std::lock_guard lock(sqlLock_);
  auto package = sessionStartPackage(header, version, defcon, isProFile, false);
  if (!package || !package->contains("content")) return;
  Value result = LKEnvelopeBuild::sharedInstance().insertToCacheTable(
      platform::memberOf(*package, "header"), platform::memberOf(*package, "content"), "sessionstart");
  if (result.contains("exception")) return;
  markFirstActivationSent(*package);
  LKUaDB::sharedInstance().clearStDataInTable("__st", version, "");
}

void StatlyInternal::buildActivateSessionForBegonia() {
  std::lock_guard lock(sqlLock_);
  // With no usable network, nothing is built and the session rows stay.
  if (!networkUsable()) return;
  int32_t defcon = LKEnvelopeBuild::sharedInstance().defcon();
  // Defcon 2 and 3 drop the stored sessions, and 2 replaces them with one dummy session. Only
  // session rows, plus the profile at defcon 0, are sent.
  if (defcon == 3 || defcon == 2) removeSessions();
  if (defcon == 2) buildDummySession();
  std::string version = currentVersion();
  Value sessions = LKANTerminate::loadTableWithVersion(version, "");
  auto package = LKComPackage::packageWithErrors(
      Value(), Value(), sessions, Value(), defcon == 0 ? profileData() : Value(), Value(), Value(), Value(), Value());
  if (!package || !package->contains("content")) return;
  Value result = LKEnvelopeBuild::sharedInstance().buildEnvelopeWithExtHeader(platform::memberOf(*package, "header"),
                                                                              platform::memberOf(*package, "content"));
  if (!result.empty() && !result.contains("exception")) {
    std::vector<int64_t> ids;
    for (const auto& session : sessions) {
      try {
        // A rowid that does not parse as a number is skipped, so its row stays in __sd.
        ids.push_back(std::stoll(platform::stringAt(session, "rowid").value_or("")));
      } catch (const std::exception&) {
      }
    }
    LKUaDB::sharedInstance().clearRowsInTable("__sd", ids);
  }
}

void StatlyInternal::reachabilityRegained(const Value& object) {
  // The start envelope is retried with the object's header and version, falling back to the
  // current version.
  beginPerformJob(1);
  doMakeSessionStartEnvelopeForBegonia(platform::memberOf(object, "header"),
                                       platform::stringAt(object, "version").value_or(currentVersion()),
                                       LKEnvelopeBuild::sharedInstance().defcon(), false);
}

// ---- sign-in and sign-off ----

void StatlyInternal::cutSessionForProfile(const Value& object, const std::function<void()>& betweenSessions) {
  const Value& cut = platform::memberOf(object, "cut");
  SessionSpan ended = spanOfStop(cut);
  stopSession(ended.sessionId, ended.start, ended.duration);
  saveAndCleanCache();
  state_ = platform::integerOf(platform::memberOf(object, "lkState")).value_or(state_);
  // isProFile bypasses the gate, so the old session's start envelope is made even without a usable
  // network.
  sessionStartForBegonia(Value(), currentVersion(), true, true);
  // The stored profile is still the old one here, so profileData() puts the pre-cut data under the
  // old profile.
  if (auto body = ForceBuildReportData(); body && !body->empty()) {
    Value result = LKEnvelopeBuild::sharedInstance().buildEnvelopeWithExtHeader(platform::memberOf(*body, "header"),
                                                                                std::move((*body)["content"]));
    removeCacheData(result);
  }
  // Only here does the stored profile change, between the old session's report and the new
  // session's rows.
  betweenSessions();
  // A missing nextStartTime gives 0. The session row then reads "0", while the start row falls
  // back to lastLaunchTime() unless state_ is 4.
  handledSession_ = {platform::stringAt(cut, "nextSessionId").value_or(sessionID()),
                     platform::doubleOf(platform::memberOf(cut, "nextStartTime")).value_or(0)};
  LKANTerminate::insertSessionTable(handledSession_.id, timeText(handledSession_.start));
  sessionStartForBegonia(Value(), currentVersion(), true, false);
}

void StatlyInternal::signIn(const Value& object) {
  std::string provider = platform::stringAt(object, "LKProfileProvider").value_or("");
  std::string puid = platform::stringAt(object, "LKProfilePUID").value_or("");
  auto store = [&] {
    LKConfigureCache::setObject(Value(provider), "LKProfileProvider");
    LKConfigureCache::setObject(Value(puid), "LKProfilePUID");
  };
  // The main thread decided whether this cuts the running session.
  if (object.contains("cut") && uappSessionBegin_) cutSessionForProfile(object, store);
  // This runs with or without a cut, so the profile is stored even when no session is running.
  store();
}

void StatlyInternal::signOff(const Value& object) {
  auto forget = [] {
    LKConfigureCache::removeObjectForKey("LKProfileProvider");
    LKConfigureCache::removeObjectForKey("LKProfilePUID");
  };
  if (object.contains("cut") && uappSessionBegin_) cutSessionForProfile(object, forget);
  forget();
}

// ---- page views ----

void StatlyInternal::pageView(const Value& object) {
  // Only arrays of three or more items are kept; item 0 is logged as the page name.
  if (!object.is_array() || object.size() < 3) return;
  pageItems_.push_back(object);
  LK_LOG(kLKLogFlagDebug, "analytics_init_debug12", object[0]);
}

void StatlyInternal::pageBegin(const std::string& name, double now) {
  if (name.empty()) return;
  // A second begin for the same name overwrites the earlier time.
  pageItemsHash_[name] = now;
  LK_LOG(kLKLogFlagDebug, "analytics_init_debug13", name, static_cast<int64_t>(now));
  StatlyApp::sharedInstance().setPageView(name);
}

void StatlyInternal::pageEnd(const std::string& name, double now) {
  auto begun = pageItemsHash_.find(name);
  // An end with no matching begin is ignored.
  if (name.empty() || begun == pageItemsHash_.end()) return;
  StatlyApp::sharedInstance().clearPageViewIf(name);
  double begin = begun->second, duration = now - begin;
  pageItemsHash_.erase(begun);
  // The begin entry is erased even when the duration is not positive, but such a page is not
  // recorded. A begin of 1000 ending at 1300 records [name, 300, 1000].
  if (duration > 0) {
    pageItems_.push_back(Value::array({name, duration, begin}));
    // Once a fifth page is buffered, the batch is filed with the handled session. stopSession
    // files whatever remains.
    if (pageItems_.size() > 4) {
      LKANTerminate::addPage(handledSessionId(), pageItems_, false);
      pageItems_ = Value::array();
    }
  }
  LK_LOG(kLKLogFlagDebug, "analytics_init_debug14", name, duration);
}

void StatlyInternal::autoPageBegin(const std::string& name, double now) {
  if (name.empty()) return;
  auto& app = StatlyApp::sharedInstance();
  app.setVcName(name);
  vcDidDic_[name] = now;
  app.setPageView(name);
}

void StatlyInternal::autoPageEnd(const std::string& name, double now) {
  auto begun = vcDidDic_.find(name);
  if (begun == vcDidDic_.end()) return;
  StatlyApp::sharedInstance().clearPageViewIf(name);
  // Unlike pageEnd, there is no positive-duration check here.
  vcDic_.push_back(Value{{"page_name", name}, {"duration", now - begun->second}, {"ts", begun->second}});
  vcDidDic_.erase(begun);
  if (vcDic_.size() > 4) {
    LKANTerminate::addPage(handledSessionId(), vcDic_, true);
    vcDic_ = Value::array();
  }
}

void StatlyInternal::doPairCurAutoPage(double now) {
  auto& app = StatlyApp::sharedInstance();
  // This applies only when auto-tracking is enabled and the current page has a begin time.
  if (!app.autoPageEnabled()) return;
  std::string current = app.vcName();
  if (current.empty() || !vcDidDic_.count(current)) return;
  autoPageEnd(current, now);
  // Every other open auto page is dropped without a record.
  vcDidDic_.clear();
}

}  // namespace larkspur
