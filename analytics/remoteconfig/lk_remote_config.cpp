/*
 * A single process-wide remote-configuration instance. Switching it on loads stored defaults and
 * the active configuration from LKRemoteConfigStore and registers for the imprint's "ucc"
 * settings. Fetches through LKRemoteConfigNetWork are saved as ready or active, and activation
 * promotes ready to active and re-indexes the entries. A lookup takes the first active entry of a
 * key, otherwise the default; type-2 entries also send an exposure report. mutex_ guards entries,
 * defaults, settings and delegate, switchMutex_ serialises switching on and off, and delegate
 * notifications are delivered on the main thread.
 */
#include "analytics/remoteconfig/lk_remote_config.h"

#include <cstdlib>

#include "analytics/common/lk_imprint_property.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/config/lk_imprint_observer_manager.h"
#include "analytics/remoteconfig/lk_remote_config_ab_report.h"
#include "analytics/remoteconfig/lk_remote_config_net_work.h"
#include "analytics/remoteconfig/lk_remote_config_store.h"
#include "analytics/remoteconfig/lk_remote_config_utility.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/property_list_file.h"

namespace larkspur {

namespace {

constexpr const char* kSettingsImprintKey = "ucc";
// A defaults dictionary with more than this many entries is rejected whole, not trimmed.
constexpr size_t kMaxDefaults = 400;
constexpr size_t kMaxKeyLength = 256;

// The switch the host sets, and the one instance. Both live for the whole process.
std::atomic<bool> g_setup{false};
// Atomic so remoteConfig can read it without taking the creation lock; the pointer is set once and
// never cleared.
std::atomic<LKRemoteConfig*> g_instance{nullptr};

std::mutex& creationMutex() {
  static platform::NoDestructor<std::mutex> mutex;
  return *mutex;
}

// Hands the imprint's "ucc" to the instance; registered while the instance is switched on.
class SettingsObserver : public LKImprintObserverProtocol {
 public:
  void imprintObserveValueForImprintKey(const std::string& key, const std::optional<std::string>& newValue,
                                        const std::optional<std::string>& oldValue) override {
    LKRemoteConfig::remoteConfig().imprintObserveValueForImprintKey(key, newValue, oldValue);
  }
};

// Always the same shared_ptr, so unregistering finds exactly the observer that was registered.
std::shared_ptr<LKImprintObserverProtocol> settingsObserver() {
  static platform::NoDestructor<std::shared_ptr<LKImprintObserverProtocol>> observer(
      std::make_shared<SettingsObserver>());
  return *observer;
}

// {"trackId": ts} for a document whose "ts" is a number; null otherwise.
Value trackInfo(const Value& document, const Value& missing = Value()) {
  const Value& ts = platform::memberOf(document, "ts");
  if (ts.is_number()) return Value{{"trackId", ts}};
  return missing.is_null() ? Value() : Value{{"trackId", missing}};
}

// "_a1" is accepted, while "1a", any non-ASCII character and keys over 256 characters are
// rejected.
bool isValidKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxKeyLength) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(key[0])) return false;
  for (char c : key) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The whole number a text starts with, as a phone's text reads it: leading spaces, a sign,
// digits; 0 when there are none, held at the limits when too large.
long long leadingInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Keeps empty fields: "a@@b" gives ["a","","b"] and "" gives one empty field.
std::vector<std::string> fieldsOf(const std::string& text, char separator) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == separator) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

// ---- the host's interface ----

void LKRemoteConfig::setupRemoteConfig(bool on) {
  // The flag is set before the instance is reached. If this call creates the instance, creation
  // switches it on, and the instanceSetupRemoteConfig call that follows then returns early because
  // the state already matches.
  g_setup = on;
  remoteConfig().instanceSetupRemoteConfig(on);
}

// Logs an error on every call made while switched off.
bool LKRemoteConfig::isSetupRemoteConfig() {
  bool on = g_setup;
  if (!on) LK_LOG(kLKLogFlagError, "LKRemoteConfig error:you must be setup RemoteConfig to YES");
  return on;
}

// Unlike most entry points here, fetching does not check the switch.
void LKRemoteConfig::fetchWithCompletionHandler(FetchCompletion completion) {
  remoteConfig().instanceFetchWithCompletionHandler(std::move(completion));
}

void LKRemoteConfig::fetchAndActivateWithCompletionHandler(FetchCompletion completion) {
  remoteConfig().instanceFetchAndActivateWithCompletionHandler(std::move(completion));
}

void LKRemoteConfig::activateWithCompletionHandler(ActivateCompletion completion) {
  if (!isSetupRemoteConfig()) return;
  // Activation runs on the report queue; its completion is later delivered on the main thread.
  LKRemoteConfigABReport::getReportQueue()->async(
      [completion = std::move(completion)] { remoteConfig().instanceActivateWithCompletionHandler(completion); });
}

Value LKRemoteConfig::configValueForKey(const std::string& key) {
  if (!isSetupRemoteConfig()) return Value();
  return remoteConfig().instanceConfigValueForKey(key);
}

void LKRemoteConfig::setDefaults(const Value& defaults) {
  if (isSetupRemoteConfig()) remoteConfig().instanceSetDefaults(defaults);
}

void LKRemoteConfig::setDefaultsFromPlistFileName(const std::string& name) {
  if (isSetupRemoteConfig()) remoteConfig().instanceSetDefaultsFromPlistFileName(name);
}

LKRemoteConfig& LKRemoteConfig::remoteConfig() {
  // The first caller creates the instance with no delegate and default settings. After that, the
  // delegate and settings passed to remoteConfigWithDelegate are ignored, so
  // setRemoteConfigDelegate is the way to set them.
  if (auto* instance = g_instance.load(std::memory_order_acquire)) return *instance;
  return remoteConfigWithDelegate({}, std::nullopt);
}

LKRemoteConfig& LKRemoteConfig::remoteConfigWithDelegate(std::weak_ptr<LKRemoteConfigDelegate> delegate,
                                                         std::optional<LKRemoteConfigSettings> settings) {
  LKRemoteConfig* created = nullptr;
  {
    // One guard for both ways in, so there is only ever one instance.
    std::lock_guard lock(creationMutex());
    if (!g_instance.load(std::memory_order_acquire)) {
      created = new LKRemoteConfig(std::move(delegate), std::move(settings));  // lives for the process
      g_instance.store(created, std::memory_order_release);
    }
  }
  // Loading runs outside the guard: it may notify a delegate that asks for the instance.
  if (created && g_setup) created->instanceSetupRemoteConfig(true);
  // Reads the pointer again, which also returns the instance when another thread created it first.
  return *g_instance.load(std::memory_order_acquire);
}

// ---- the instance ----

struct LKRemoteConfig::Exposure {
  LKRemoteConfigModel model;
  double identifier = 0;
  std::string reportId;
};

LKRemoteConfig::LKRemoteConfig(std::weak_ptr<LKRemoteConfigDelegate> delegate,
                               std::optional<LKRemoteConfigSettings> settings)
    : delegate_(std::move(delegate)),
      settings_(settings.value_or(LKRemoteConfigSettings())),
      defaults_(Value::object()) {
  // The imprint's stored "ucc" can set the minimum fetch interval at construction; whether it asks
  // for a fetch is ignored here.
  changeConfigSettings(imprintProperty(kSettingsImprintKey));
}

std::weak_ptr<LKRemoteConfigDelegate> LKRemoteConfig::remoteConfigDelegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void LKRemoteConfig::setRemoteConfigDelegate(std::weak_ptr<LKRemoteConfigDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

LKRemoteConfigSettings LKRemoteConfig::configSettings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void LKRemoteConfig::setConfigSettings(const LKRemoteConfigSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

Value LKRemoteConfig::defaultsConfigDic() const {
  std::lock_guard lock(mutex_);
  return defaults_;
}

std::vector<LKRemoteConfigModel> LKRemoteConfig::remoteConfigArr() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

double LKRemoteConfig::remoteConfigIdentifier() const {
  std::lock_guard lock(mutex_);
  return identifier_;
}

// switchMutex_ keeps whole on/off sequences from interleaving. Repeating the current state does
// nothing.
void LKRemoteConfig::instanceSetupRemoteConfig(bool on) {
  std::lock_guard lock(switchMutex_);
  if (on == isActivate_) return;
  isActivate_ = on;
  if (on) {
    initConfig();
  } else {
    deinitConfig();
  }
}

// Order matters: defaults and the active configuration are loaded before the first Activated
// notice. The ready check may then activate a ready configuration. Only after that are the
// settings observer and the exposure reporter set up.
void LKRemoteConfig::initConfig() {
  getDefaults();
  Value active = getRemoteConfig();
  if (active.is_object()) {
    notify(Notification::Activated, kLKRemoteConfigActive, std::nullopt, trackInfo(active));
  } else {
    notify(Notification::Activated, 0, std::nullopt, Value());
  }
  checkReadyRemoteConfig();
  LKImprintObserverManager::sharedInstance().registerImprintKey(kSettingsImprintKey, settingsObserver());
  LKRemoteConfigABReport::shareInstance();
}

// Clears memory only: the stored data, the delegate and the settings stay. defaults_ becomes null
// here, not an empty object.
void LKRemoteConfig::deinitConfig() {
  {
    std::lock_guard lock(mutex_);
    defaults_ = Value();
    defaultsByKey_.clear();
    entries_.clear();
    firstEntryOfKey_.clear();
    identifier_ = 0;
  }
  LKImprintObserverManager::sharedInstance().unregisterImprintKey(kSettingsImprintKey, settingsObserver());
}

void LKRemoteConfig::getDefaults() {
  Value stored = LKRemoteConfigStore::shareInstance().getDefaultsConfig();
  if (stored.is_object()) replaceDefaults(std::move(stored));
}

Value LKRemoteConfig::getRemoteConfig() {
  Value active =
      LKRemoteConfigStore::shareInstance().getRemoteConfigUsingIdentifierWithActiveStatus(kLKRemoteConfigActive);
  if (active.is_object()) doProcessRemoteConfigData(active);
  return active;
}

void LKRemoteConfig::checkReadyRemoteConfig() {
  Value ready = LKRemoteConfigStore::shareInstance().getRemoteConfigWithActiveStatus(kLKRemoteConfigReady);
  if (!ready.is_object()) {
    notify(Notification::Ready, 0, std::nullopt, Value());
    return;
  }
  // A ready configuration without a numeric "ts" reports trackId -1.
  notify(Notification::Ready, kLKRemoteConfigReady, std::nullopt, trackInfo(ready, -1));
  checkConfigSettingsAndActive();
}

void LKRemoteConfig::checkConfigSettingsAndActive() {
  if (configSettings().activateAfterFetch()) instanceActivateWithCompletionHandler(nullptr);
}

// Models are built before taking the lock. Entries are kept when "cc" is not an array, and the
// identifier is kept when "ts" is not a number. The identifier is set before re-indexing so new
// exposures carry it.
void LKRemoteConfig::doProcessRemoteConfigData(const Value& document) {
  if (!document.is_object()) return;
  const Value& entries = platform::memberOf(document, "cc");
  const Value& ts = platform::memberOf(document, "ts");
  std::vector<LKRemoteConfigModel> models;
  if (entries.is_array()) models = LKRemoteConfigModel::modelsOfDocument(document);
  std::lock_guard lock(mutex_);
  if (entries.is_array()) entries_ = std::move(models);
  if (ts.is_number()) identifier_ = ts.get<double>();
  indexEntries();
}

// The caller holds mutex_. Only a key's first entry counts, and only first entries of type 2 get
// an exposure. The exposure is built once per index, so lookups copy just a pointer.
void LKRemoteConfig::indexEntries() {
  firstEntryOfKey_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const LKRemoteConfigModel& model = entries_[i];
    // The first entry of a key wins, as a walk in document order would find it.
    auto [slot, added] = firstEntryOfKey_.try_emplace(model.k, KeyEntry{i, nullptr});
    if (!added || model.type != 2) continue;
    slot->second.exposure = std::make_shared<const Exposure>(
        Exposure{model, identifier_, LKRemoteConfigABReport::reportIdOf(identifier_, model.k)});
  }
}

// Only an active configuration changes memory; a ready one is only stored. Without a numeric "ts",
// the current time in seconds is used as the identifier.
void LKRemoteConfig::processRemoteConfigData(const Value& document, int64_t activeStatus) {
  if (!document.is_object()) return;
  if (activeStatus == kLKRemoteConfigActive) doProcessRemoteConfigData(document);
  const Value& ts = platform::memberOf(document, "ts");
  double identifier = ts.is_number() ? ts.get<double>() : platform::Clock::secondsSince1970();
  LKRemoteConfigStore::shareInstance().saveRemoteConfig(document, identifier, activeStatus);
}

void LKRemoteConfig::instanceFetchWithCompletionHandler(FetchCompletion completion) {
  fetchAndStore(kLKRemoteConfigReady, std::move(completion));
}

void LKRemoteConfig::instanceFetchAndActivateWithCompletionHandler(FetchCompletion completion) {
  fetchAndStore(kLKRemoteConfigActive, std::move(completion));
}

// Capturing this is possible because the instance lives for the whole process. Fetched is sent
// only for an object answer. Then the answer is saved, and the completion always runs. Activated
// or Ready follows only for an object answer, and the ready path may activate at once.
void LKRemoteConfig::fetchAndStore(int64_t activeStatus, FetchCompletion completion) {
  LKRemoteConfigNetWork::fetchWithCompletionHandler(
      configSettings().fetchTimeout(),
      [this, activeStatus, completion = std::move(completion)](int64_t status, const Value& answer,
                                                               const std::optional<std::string>& error) {
        if (error) {
          LK_LOG(kLKLogFlagError, "LKRemoteConfig: the fetch failed (%@); the configuration is unchanged", *error);
        }
        Value info = trackInfo(answer);
        if (answer.is_object()) notify(Notification::Fetched, status, error, info);
        processRemoteConfigData(answer, activeStatus);
        if (completion) completion(status, error);
        if (!answer.is_object()) return;
        if (activeStatus == kLKRemoteConfigActive) {
          notify(Notification::Activated, kLKRemoteConfigActive, std::nullopt, info);
        } else {
          notify(Notification::Ready, kLKRemoteConfigReady, std::nullopt, info);
          checkConfigSettingsAndActive();
        }
      });
}

void LKRemoteConfig::instanceActivateWithCompletionHandler(ActivateCompletion completion) {
  // The active configuration is reloaded whatever the outcome. The completion is called on the
  // main thread, with an error only when activation failed.
  auto outcome = LKRemoteConfigStore::shareInstance().updateRemoteConfigReadyToActiveWithIdentifier();
  Value active = getRemoteConfig();
  if (active.is_object()) {
    notify(Notification::Activated, kLKRemoteConfigActive, std::nullopt, trackInfo(active));
  } else {
    notify(Notification::Activated, 0, std::nullopt, Value());
  }
  if (!completion) return;
  std::optional<std::string> error;
  if (outcome == LKRemoteConfigStore::Activation::Failed) error = "the ready configuration could not be activated";
  platform::DispatchQueue::main()->async([completion = std::move(completion), error] { completion(error); });
}

Value LKRemoteConfig::instanceConfigValueForKey(const std::string& key) {
  Value value = remoteValueForKey(key);
  // A remote entry whose value is null falls through to the default, just like a missing key.
  return value.is_null() ? defaultValueForKey(key) : value;
}

// Source 0 reads the remote value (which may send an exposure report), 1 reads the default, and
// anything else gives null.
Value LKRemoteConfig::configValueForKey(const std::string& key, int64_t source) {
  if (source == 0) return remoteValueForKey(key);
  if (source == 1) return defaultValueForKey(key);
  return Value();
}

// The value and exposure are copied under the lock; the report is sent after the lock is released.
Value LKRemoteConfig::remoteValueForKey(const std::string& key) {
  if (key.empty()) return Value();
  std::shared_ptr<const Exposure> exposure;
  Value value;
  {
    std::lock_guard lock(mutex_);
    auto found = firstEntryOfKey_.find(key);
    if (found == firstEntryOfKey_.end()) return Value();
    value = entries_[found->second.index].v;
    exposure = found->second.exposure;
  }
  if (exposure) LKRemoteConfigABReport::reportConfigModel(exposure->model, exposure->identifier, exposure->reportId);
  return value;
}

Value LKRemoteConfig::defaultValueForKey(const std::string& key) const {
  if (key.empty()) return Value();
  std::lock_guard lock(mutex_);
  auto found = defaultsByKey_.find(key);
  return found == defaultsByKey_.end() ? Value() : found->second;
}

// A non-object or more than 400 entries gives null, meaning nothing is taken; 401 entries give
// none at all. Invalid keys are dropped one by one and the rest are kept.
Value LKRemoteConfig::checkValidDefaults(const Value& defaults) {
  if (!defaults.is_object()) return Value();
  if (defaults.size() > kMaxDefaults) {
    LK_LOG(kLKLogFlagError, "LKRemoteConfig: %d defaults are more than %d; none of them is taken",
           static_cast<int64_t>(defaults.size()), static_cast<int64_t>(kMaxDefaults));
    return Value();
  }
  Value valid = Value::object();
  for (const auto& [key, value] : defaults.items()) {
    if (isValidKey(key)) {
      valid[key] = value;
    } else {
      LK_LOG(kLKLogFlagWarning,
             "LKRemoteConfig: the default key \"%@\" is left out (a key is a letter or _ followed by letters, digits "
             "and _, at most 256 characters)",
             key);
    }
  }
  return valid;
}

void LKRemoteConfig::instanceSetDefaults(const Value& defaults) {
  Value valid = checkValidDefaults(defaults);
  // An empty but valid object is not null, so it replaces the defaults with none.
  if (!valid.is_null()) doSetDefaults(valid);
}

void LKRemoteConfig::instanceSetDefaultsFromPlistFileName(const std::string& name) {
  constexpr std::string_view kSuffix = ".plist";
  // "defaults.plist" is looked up as given with an empty type; "defaults" is looked up with type
  // "plist".
  bool hasSuffix =
      name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
  auto path = platform::Bundle::mainBundle().pathForResource(name, hasSuffix ? "" : "plist");
  if (!path) {
    LK_LOG(kLKLogFlagError, "LKRemoteConfig: the defaults file %@ is not in the application's bundle", name);
    return;
  }
  auto defaults = platform::readPropertyListFile(*path, Value::value_t::object, "remote configuration defaults");
  // Defaults read from the file skip the key and count checks that instanceSetDefaults applies.
  if (defaults) doSetDefaults(*defaults);
}

void LKRemoteConfig::doSetDefaults(const Value& defaults) {
  if (!defaults.is_object()) return;
  replaceDefaults(defaults);
  LKRemoteConfigStore::shareInstance().saveDefaultsConfig(defaults);
}

// The key index is built before taking the lock, and both members are swapped together under it so
// lookups never see them out of step.
void LKRemoteConfig::replaceDefaults(Value defaults) {
  std::unordered_map<std::string, Value> byKey;
  for (const auto& [key, value] : defaults.items()) byKey.emplace(key, value);
  std::lock_guard lock(mutex_);
  defaults_ = std::move(defaults);
  defaultsByKey_ = std::move(byKey);
}

// Example: "a@b@3600@1" has four fields, so the interval 3600 is set and true is returned. An
// interval of zero, a negative one or a non-numeric one leaves the setting unchanged. True only
// when the fourth field is exactly "1".
bool LKRemoteConfig::changeConfigSettings(const std::optional<std::string>& value) {
  if (!value) return false;
  auto fields = fieldsOf(*value, '@');
  if (fields.size() != 4) return false;
  long long interval = leadingInteger(fields[2]);
  if (interval > 0) {
    std::lock_guard lock(mutex_);
    settings_.setMinimumFetchInterval(static_cast<double>(interval));
  }
  return fields[3] == "1";
}

void LKRemoteConfig::imprintObserveValueForImprintKey(const std::string& key,
                                                      const std::optional<std::string>& newValue,
                                                      const std::optional<std::string>& oldValue) {
  (void)oldValue;
  // A change asking for a fetch starts one on the report queue. It has an empty completion, so the
  // result is stored as ready.
  if (key != kSettingsImprintKey || !changeConfigSettings(newValue)) return;
  LKRemoteConfigABReport::getReportQueue()->async(
      [this] { instanceFetchWithCompletionHandler([](int64_t, auto&) {}); });
}

void LKRemoteConfig::notify(Notification which, int64_t status, const std::optional<std::string>& error,
                            const Value& userInfo) {
  // The delegate is held weakly and locked again at delivery, since it may be gone by the time the
  // main queue runs the call.
  auto delegate = remoteConfigDelegate();
  if (delegate.expired()) return;
  auto deliver = [delegate, which, status, error, userInfo] {
    auto target = delegate.lock();
    if (!target) return;
    switch (which) {
      case Notification::Fetched:
        target->remoteConfigFetched(status, error, userInfo);
        break;
      case Notification::Ready:
        target->remoteConfigReady(status, error, userInfo);
        break;
      case Notification::Activated:
        target->remoteConfigActivated(status, error, userInfo);
        break;
    }
  };
  if (platform::DispatchQueue::isMainThread()) {
    deliver();
  } else {
    platform::DispatchQueue::main()->async(deliver);
  }
}

// Order matters: switch off, wait for pending reports (up to 30), reset the store's database,
// reload the report strategy synchronously on its queue, then clear the delegate, settings and
// defaults. The instance itself stays.
void LKRemoteConfig::resetForTesting() {
  auto& instance = remoteConfig();
  g_setup = false;
  instance.instanceSetupRemoteConfig(false);
  LKRemoteConfigABReport::waitUntilReported(30);
  LKRemoteConfigStore::shareInstance().resetDataBase(LKRemoteConfigUtility::sqliteDBFilePath());
  LKRemoteConfigABReport::getReportQueue()->sync([] { LKRemoteConfigABReport::shareInstance().reloadStrategy(); });
  std::lock_guard lock(instance.mutex_);
  instance.delegate_.reset();
  instance.settings_ = LKRemoteConfigSettings();
  instance.defaults_ = Value::object();
}

}  // namespace larkspur
