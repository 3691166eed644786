/*
 * Implements LKConfigure. Load-time code registers the common log component. Every initWithAppkey
 * call refreshes the server configuration, but the first call with a non-empty key alone runs the
 * start-up. That start-up stores the key and channel, queues a zero envelope, records which
 * optional modules are present, creates the remote configuration and starts analytics. It then
 * starts sibling modules found by class name and the location module. The switches write
 * LKConfigureCache. setLogEnabled also passes its switch on to each optional module whose class
 * exists.
 */
#include "analytics/api/lk_configure.h"

#include <array>
#include <mutex>

#include "analytics/api/lk_module_manager.h"
#include "analytics/api/statly.h"
#include "analytics/common/lk_config_manager.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_imprint_property.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/device/lk_location.h"
#include "analytics/engine/statly_session.h"
#include "analytics/remoteconfig/lk_remote_config.h"
#include "analytics/transport/lk_sl_envelope_build.h"
#include "analytics/transport/lk_sl_network_work.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/runtime/class_registry.h"

namespace larkspur {

namespace {

// The exact, case-sensitive names setWraperType accepts; the array size must match the count of
// names.
constexpr std::array<const char*, 9> kWrapperTypes = {
    "native", "Cocos2d-x", "Cocos2d-x_lua", "Unity", "react-native", "phonegap", "weex", "hybrid", "flutter"};

bool classExists(const char* name) { return platform::ClassRegistry::shared().classExists(name); }
// The cache holds the inverse: setAnalyticsEnabled(true) stores false, which this reads back as
// true.
bool analyticsEnabled() { return !LKConfigureCache::sharedInstance().aEnabled(); }

// Adds one-letter component flags: analytics gives "v" when auto-event binding exists, else "a";
// "o" and "i" are added on every start.
void appendComponentFlags() {
  if (analyticsEnabled()) LKUtils::appendComponentFlag(classExists("LKAutoEventBindingManager") ? "v" : "a");
  if (classExists("LKSocialManager")) LKUtils::appendComponentFlag("s");
  if (classExists("LKMessage")) LKUtils::appendComponentFlag("p");
  if (classExists("LKErrorCatch")) LKUtils::appendComponentFlag("e");
  if (classExists("LKSuggest")) LKUtils::appendComponentFlag("u");
  LKUtils::appendComponentFlag("o");
  LKUtils::appendComponentFlag("i");
  if (classExists("LKABTestManager")) LKUtils::appendComponentFlag("x");
}

// The optional sibling modules that start with the key.
void startSiblingModules(const std::string& appkey) {
  auto& registry = platform::ClassRegistry::shared();
  // Each sibling module is optional and reached only by class name, so a host without it skips the
  // call.
  LKUtils::performClass("LKVisual", "startWithAppkey:", Value(appkey));
  if (registry.respondsTo("LKSocialManager", "defaultManager")) {
    registry.call("LKSocialManager", "defaultManager");
    // The social module gets the key only when it answers both selectors.
    if (registry.respondsTo("LKSocialManager", "setLkSocialAppkey:")) {
      registry.call("LKSocialManager", "setLkSocialAppkey:", {Value(appkey)});
    }
  }
  LKUtils::performClass("LKMessage", "startWithAppkey:", Value(appkey));
  if (classExists("LKABTestManager")) {
    // Warns when the A/B test and auto-event binding modules are both present, then starts A/B
    // testing anyway.
    if (classExists("LKAutoEventBindingManager")) LK_LOG(kLKLogFlagWarning, "common_init_warn3");
    LKUtils::invoke("LKABTestManager", "initWithAppkey:", {Value(appkey), Value(), Value()});
  }
}

void startOnce(const std::string& appkey, const std::string& channel) {
  LK_LOG(kLKLogFlagDebug, "common_init_debug1", kLKSdkVersion);
  LKUtils::logMissingAppFacts();
  auto& cache = LKConfigureCache::sharedInstance();
  std::string stored = platform::stringOf(LKConfigureCache::objectWithKey("appkey")).value_or("");
  // On a first start the key is stored; a different stored key is logged as a warning and then
  // overwritten.
  if (stored.empty()) {
    LKConfigureCache::setObject(Value(appkey), "appkey");
  } else if (stored != appkey) {
    LK_LOG(kLKLogFlagWarning, "common_init_warn1");
    LKConfigureCache::setObject(Value(appkey), "appkey");
  }
  cache.setAppkey(appkey);
  if (!channel.empty()) {
    cache.setChannel(channel);
  } else {
    LK_LOG(kLKLogFlagWarning, "common_init_warn2");
  }
  LK_LOG(kLKLogFlagInfo, "common_init_info1");
  // Read before the zero-envelope event is queued. Both the location registration and the
  // internal-data event below then depend on the state as it was at start.
  bool zeroStateWasEnded = zeroStateEnded();
  LKWorkDispatch::sendEvent(Value(), kLKTypeZeroEnvelope, nullptr);
  appendComponentFlags();
  // The remote configuration's instance, with no delegate; it loads once the host switches it on.
  LKRemoteConfigSettings settings;
  // Fetched values wait for an explicit activation instead of applying at once.
  settings.setActivateAfterFetch(false);
  LKRemoteConfig::remoteConfigWithDelegate({}, settings);
  if (analyticsEnabled()) StatlySession::startAnalyticsWithAppkey(appkey);
  startSiblingModules(appkey);
  LKSLNetworkWork::installFlushHandler();
  LKLocation::registerModule();
  // Location registration is deferred to the main queue. It happens only when the server
  // configuration has an "inner_lbs" field and the zero state had ended.
  if (LKConfigManager::isValidField("inner_lbs") && zeroStateWasEnded) {
    platform::DispatchQueue::main()->async([] {
      if (LKModuleManager::loadModuleClass("LKLocation")) {
        LKUtils::invoke("LKLocation", "registerOnceBlock:", {});
      }
    });
  }
  if (zeroStateWasEnded) LKWorkDispatch::sendEvent(Value(), kLKTypeInternalData, nullptr);
  LKSLEnvelopeBuild::sendLocationAtStartUp();
}

// Load-time registration: this file is part of every host that starts the library.
[[maybe_unused]] const bool g_loaded = (LKConfigure::load(), true);

}  // namespace

void LKConfigure::load() {
  LKLogBridge::registerComponent(kLKComponentCommon, "LarkspurCommon", kLKSdkVersion);
  LKLogBridge::setTraceEnabled(false);
}

void LKConfigure::initWithAppkey(const std::string& appkey, const std::string& channel) {
  // An empty key is logged and refused before anything, including the once-only start, is touched.
  if (appkey.empty()) {
    LK_LOG(kLKLogFlagError, "common_init_error1");
    return;
  }
  // These two run on every call, so a repeated call still refreshes the server configuration; the
  // update is made on a freshly constructed LKConfigManager.
  LKConfigManager::shareInstance();
  LKConfigManager().updateServerConfig();
  // Only the first accepted key starts the library; concurrent first callers block until that
  // start-up finishes.
  static std::once_flag once;
  std::call_once(once, [&] { startOnce(appkey, channel); });
}

void LKConfigure::setAppVersion(const std::string& version) {
  LKConfigureCache::sharedInstance().setAppVersion(version);
}

void LKConfigure::setLogEnabled(bool enabled) {
  // Registers the component before setting its level, so the level lands even if no registration
  // happened earlier.
  LKLogBridge::registerComponent(kLKComponentCommon, "LarkspurCommon", kLKSdkVersion);
  LKLogBridge::setComponentLogLevel(kLKComponentCommon, enabled ? kLKLogLevelAll : 0);
  LKConfigureCache::sharedInstance().setLogEnabled(enabled);
  auto& registry = platform::ClassRegistry::shared();
  if (registry.respondsTo("LKSocialManager", "defaultManager") && registry.respondsTo("LKSocialManager", "openLog:")) {
    registry.call("LKSocialManager", "defaultManager");
    registry.call("LKSocialManager", "openLog:", {Value(enabled)});
  }
  if (analyticsEnabled()) Statly::setLogEnabled(enabled);
  if (classExists("LKMessage")) LKUtils::invoke("LKMessage", "setLogEnabled:", {Value(enabled)});
  if (classExists("LKABTestManager")) LKUtils::invoke("LKABTestManager", "enableLogging:", {Value(enabled)});
}

void LKConfigure::setEncryptEnabled(bool enabled) { LKConfigureCache::sharedInstance().setEncryptEnabled(enabled); }

std::optional<std::string> LKConfigure::lkidString() { return imprintProperty("lkid"); }

bool LKConfigure::setWraperType(const std::string& type, const std::string& version) {
  bool known = false;
  // Scans the whole list; for example "unity" is refused because matching is exact.
  for (const char* allowed : kWrapperTypes) known = known || type == allowed;
  if (type.empty() || !known) return false;
  auto& cache = LKConfigureCache::sharedInstance();
  // An empty version leaves any earlier version unchanged; the type is set only after it passes
  // the check.
  if (!version.empty()) cache.setWraperVersion(version);
  cache.setWraperType(type);
  return true;
}

std::string LKConfigure::deviceIDForIntegration() { return LKUtils::openUDIDString(); }

// Stores the inverse of the switch; analyticsEnabled() reads it back.
void LKConfigure::setAnalyticsEnabled(bool enabled) { LKConfigureCache::sharedInstance().setAEnabled(!enabled); }

}  // namespace larkspur
