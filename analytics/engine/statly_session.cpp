#include "analytics/engine/statly_session.h"

#include <cstdlib>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/config/lk_com_filter_manager.h"
#include "analytics/device/lk_helper.h"
#include "analytics/engine/lk_aoc_tools.h"
#include "analytics/engine/statly_app.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/utf8.h"
#include "platform/runtime/class_registry.h"
#include "platform/ui/application.h"

namespace larkspur {

using platform::Value;

namespace {

constexpr size_t kLKUserIdMaxCharacters = 64;
constexpr size_t kLKProviderMaxCharacters = 32;
constexpr const char* kLKDefaultProvider = "_adhoc";

double nowMS() { return static_cast<double>(LKUtils::UTCIntervalMS()); }

bool withinCharacters(const std::string& text, size_t limit) {
  return platform::utf8::isValid(text) && platform::utf8::utf16Length(text) <= limit;
}

}  // namespace

StatlySession& StatlySession::sharedInstance() {
  // Lives for the process: the lifecycle observers refer to it.
  static platform::NoDestructor<StatlySession> instance([] { return StatlySession(); });
  return *instance;
}

StatlySession::StatlySession() : lastLaunchTime_(nowMS()) {}

void StatlySession::startWithAppkey(const std::string& appkey) {
  LK_LOG(kLKLogFlagDebug, "analytics_init_debug1", LKHelper::sdkVersionString(), LKHelper::appVersionString());
  auto& session = sharedInstance();
  if (!appkey.empty()) {
    // The event lists are taken from the first answer on.
    LKComFilterManager::sharedInstance();
    LKFileUtility::removeLeftoverTemporaries();
    LKFileUtility::tightenPrivateModes();
    session.observeLifecycle();
    session.ensureSessionLaunch();
    LKWorkDispatch::sendEvent(Value::object(), kLKTypeCollectCrashes, &StatlyInternal::sharedInstance());
  } else {
    StatlyApp::sharedInstance().noAppKeyException();
  }
  LKAOCTools::setupHook();
}

void StatlySession::observeLifecycle() {
  if (observerRegistered_.exchange(true)) return;
  auto& center = platform::NotificationCenter::defaultCenter();
  const void* application = &platform::Application::shared();
  center.addObserver(this, platform::kApplicationDidBecomeActiveNotification, application,
                     [this](const platform::Notification& n) { appActivate(&n); });
  center.addObserver(this, platform::kApplicationWillResignActiveNotification, application,
                     [this](const platform::Notification& n) { appInactivate(&n); });
  center.addObserver(this, platform::kApplicationWillTerminateNotification, application,
                     [this](const platform::Notification& n) { appInactivate(&n); });
  StatlyApp::setCrashReportEnabled(StatlyApp::sharedInstance().crashReportEnabled());
  // A program that just ends has terminated too: its running session is written before it goes.
  std::atexit([] { platform::Application::shared().terminate(); });
}

void StatlySession::startAnalyticsWithAppkey(const std::string& appkey) {
  if (appkey.empty()) {
    StatlyApp::sharedInstance().noAppKeyException();
    return;
  }
  setScenarioType(platform::ClassRegistry::shared().classExists("StatlyGameAnalytics") ? 1 : 0);
  static std::once_flag once;
  std::call_once(once, [&] { startWithAppkey(appkey); });
}

void StatlySession::setScenarioType(uint64_t type) {
  LKConfigureCache::setObject(Value(type), "scenariotype");
  StatlyApp::sharedInstance().setScenarioType(type);
}

void StatlySession::profileSignInPUID(const std::string& puid) { signInPUID(puid, kLKDefaultProvider); }

void StatlySession::profileSignInPUID(const std::string& puid, const std::string& provider) {
  signInPUID(puid, provider.empty() ? kLKDefaultProvider : provider);
}

void StatlySession::signInPUID(const std::string& puid, const std::string& provider) {
  if (LKUtils::isEmptyString(puid)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error2");
    return;
  }
  if (!withinCharacters(puid, kLKUserIdMaxCharacters)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error3");
    return;
  }
  if (!withinCharacters(provider, kLKProviderMaxCharacters)) {
    LK_LOG(kLKLogFlagError, "analytics_init_error4");
    return;
  }
  changeUser(kLKTypeSignIn, provider, puid);
}

void StatlySession::profileSignOff() { changeUser(kLKTypeSignOff, "", ""); }

std::string StatlySession::storedUser() {
  auto provider = platform::stringOf(LKConfigureCache::objectWithKey("LKProfileProvider")).value_or("");
  auto puid = platform::stringOf(LKConfigureCache::objectWithKey("LKProfilePUID")).value_or("");
  return puid.empty() ? "" : provider + "\n" + puid;
}

void StatlySession::changeUser(LKDispatchType type, const std::string& provider, const std::string& puid) {
  // Decided on the main thread, in turn with activations and resigns: whether the user changes,
  // and whether that cuts the running session in two (the old part's span and the new part's
  // identifier travel with the event, so the engine records exactly this cut).
  platform::DispatchQueue::main()->async([type, provider, puid] {
    auto& session = sharedInstance();
    Value change{{"lkState", LKHelper::getAppState()}};
    if (type == kLKTypeSignIn) {
      change["LKProfileProvider"] = provider;
      change["LKProfilePUID"] = puid;
    }
    {
      std::lock_guard lock(session.mutex_);
      if (!session.user_) session.user_ = storedUser();
      std::string user = type == kLKTypeSignIn ? provider + "\n" + puid : "";
      if (user == *session.user_) return;  // the same user again, or a sign-off without one
      session.user_ = user;
      if (session.sessionStatus_ == 1) {
        auto& engine = StatlyInternal::sharedInstance();
        Value cut{{"sessionId", engine.sessionID()},
                  {"startTime", session.lastLaunchTime_.load()},
                  {"duration", session.endSessionTime()}};
        session.beginSessionTime();
        cut["nextSessionId"] = engine.sessionID();
        cut["nextStartTime"] = session.lastLaunchTime_.load();
        change["cut"] = std::move(cut);
      }
    }
    LKWorkDispatch::sendEvent(std::move(change), type, &StatlyInternal::sharedInstance());
  });
}

void StatlySession::getAppState(LKDispatchType type, const Value& object) {
  // The state is read where the call is made and the event goes straight to the work queue, the
  // way the stop does: a session's stop can then never overtake its start.
  Value state{{"lkState", LKHelper::getAppState()}};
  if (object.is_object()) {
    for (const auto& [key, value] : object.items()) state[key] = value;
  }
  LKWorkDispatch::sendEvent(std::move(state), type, &StatlyInternal::sharedInstance());
}

void StatlySession::appActivate(const platform::Notification* notification) {
  (void)notification;
  std::lock_guard lock(mutex_);
  appInBackGround_ = false;
  if (sessionStatus_ == 1) {
    if (!StatlyInternal::sharedInstance().sessionID().empty()) {
      launchTime_ = nowMS();
      LKWorkDispatch::sendEvent(Value(), kLKTypeActivateDuringSession, &StatlyInternal::sharedInstance());
    }
    LK_LOG(kLKLogFlagWarning, "analytics_init_warn6");
    return;
  }
  beginSessionTime();
  // The start carries its own session, as the stop does.
  getAppState(kLKTypeSessionStart, Value{{"sessionId", StatlyInternal::sharedInstance().sessionID()},
                                         {"startTime", lastLaunchTime_.load()}});
}

void StatlySession::beginSessionTime() {
  std::lock_guard lock(mutex_);
  if (sessionStatus_ != 0) StatlyInternal::sharedInstance().setSessionID(StatlyApp::sessionId());
  sessionStatus_ = 1;
  lastLaunchTime_ = nowMS();
}

double StatlySession::endSessionTime() const { return nowMS() - lastLaunchTime_; }

void StatlySession::ensureSessionLaunch() {
  std::lock_guard lock(mutex_);
  if (sessionStatus_ != 0) return;
  auto& application = platform::Application::shared();
  if (application.state() == platform::ApplicationState::Inactive) {
    // A program that never became active (no window, or not focused yet) counts as active from
    // start-up, so its first resign ends the session it asks for. Becoming active begins it.
    application.becomeActive();
  }
  if (sessionStatus_ == 0) appActivate(nullptr);
}

void StatlySession::appInactivate(const platform::Notification* notification) {
  bool terminating = notification && notification->name == platform::kApplicationWillTerminateNotification;
  std::optional<Value> stop;  // the running session this call ends
  {
    std::lock_guard lock(mutex_);
    appInBackGround_ = true;
    if (terminating) appBeKilling_ = true;
    // Only a running session ends: a terminate after a resign must not end it twice.
    if (sessionStatus_ == 1) {
      sessionStatus_ = 2;
      // The stop carries its own session: the next activation may replace the engine's before
      // the queued stop runs.
      stop = Value{{"duration", endSessionTime()},
                   {"sessionId", StatlyInternal::sharedInstance().sessionID()},
                   {"startTime", lastLaunchTime_.load()}};
    }
  }
  auto& engine = StatlyInternal::sharedInstance();
  if (appCrashed_) {
    if (stop) engine.stopSessionNow(*stop);
  } else if (terminating) {
    // Whatever the order of resign and terminate: everything accepted reaches the store on this
    // thread before the process goes, and a session still running ends with its end time.
    engine.saveAtTermination(stop);
  } else if (stop) {
    LKWorkDispatch::sendEvent(std::move(*stop), kLKTypeSessionStop, &engine);
  }
}

}  // namespace larkspur
