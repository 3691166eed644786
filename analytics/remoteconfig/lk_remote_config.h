#pragma once
// LKRemoteConfig: a key-value store the server controls, with defaults the host sets. The host
// switches the feature on (setupRemoteConfig(true)), sets defaults, fetches a configuration
// document from the collection host, which then waits as "ready", and activates it (or does both
// at once); a value is read from the active configuration, else from the defaults. Reading a
// value that belongs to an experiment reports the exposure (LKRemoteConfigABReport). Everything
// is kept in "remoteConfig.db" across launches. A delegate hears of fetches, ready and activated
// configurations on the main thread.
//
// Threads: every method may be called from any thread and returns without waiting for the
// network. A fetch's completion runs on a worker thread, an activation's on the main thread
// (the host runs the main loop, see larkspur_host.h). Reading a value takes a lock and a copy
// of the value and nothing else.
//
// A public header: it needs nothing but the C++ library and nlohmann-json, and includes its
// siblings by their installed names.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "lk_remote_config_delegate.h"
#include "lk_remote_config_model.h"
#include "lk_remote_config_settings.h"

namespace larkspur {

using Value = nlohmann::ordered_json;

class LKRemoteConfig {
 public:
  // status 1 when a configuration arrived, 2 with the reason when not.
  using FetchCompletion = std::function<void(int64_t status, const std::optional<std::string>& error)>;
  using ActivateCompletion = std::function<void(const std::optional<std::string>& error)>;

  // ---- the host's interface ----
  // Switches the feature on (loads what is stored, follows the server's settings, reports
  // exposures) or off (forgets what is in memory). Off until switched on; everything below but
  // the fetches is refused (logged) while it is off.
  static void setupRemoteConfig(bool on);
  static bool isSetupRemoteConfig();
  // Fetches the newest configuration; it waits as ready until activated (or is activated at once
  // with the settings' activateAfterFetch).
  static void fetchWithCompletionHandler(FetchCompletion completion = nullptr);
  // Fetches and makes the answer the active configuration at once.
  static void fetchAndActivateWithCompletionHandler(FetchCompletion completion = nullptr);
  // Makes the ready configuration the active one.
  static void activateWithCompletionHandler(ActivateCompletion completion = nullptr);
  // The active configuration's value, else the default; null when neither has the key.
  static Value configValueForKey(const std::string& key);
  // Replaces the defaults: at most 400 keys, each a letter or "_" followed by letters, digits and
  // "_", at most 256 characters; other keys are left out (logged), more than 400 are refused.
  static void setDefaults(const Value& defaults);
  // Defaults from a property list of the application's bundle ("name" or "name.plist").
  static void setDefaultsFromPlistFileName(const std::string& name);

  // The one instance, made on first use (later delegates and settings are not applied).
  static LKRemoteConfig& remoteConfig();
  static LKRemoteConfig& remoteConfigWithDelegate(std::weak_ptr<LKRemoteConfigDelegate> delegate,
                                                  std::optional<LKRemoteConfigSettings> settings);

  // ---- the instance ----
  std::weak_ptr<LKRemoteConfigDelegate> remoteConfigDelegate() const;
  void setRemoteConfigDelegate(std::weak_ptr<LKRemoteConfigDelegate> delegate);
  LKRemoteConfigSettings configSettings() const;
  void setConfigSettings(const LKRemoteConfigSettings& settings);
  // Whether the instance is switched on (its stored state loaded).
  bool isActivateRemoteConfig() const { return isActivate_; }
  Value defaultsConfigDic() const;
  std::vector<LKRemoteConfigModel> remoteConfigArr() const;
  double remoteConfigIdentifier() const;

  void initConfig();
  void deinitConfig();
  // The instance's own forms of the host's calls above (a static and an instance method cannot
  // share a name and parameters).
  void instanceSetupRemoteConfig(bool on);
  void instanceFetchWithCompletionHandler(FetchCompletion completion);
  void instanceFetchAndActivateWithCompletionHandler(FetchCompletion completion);
  void instanceActivateWithCompletionHandler(ActivateCompletion completion);
  Value instanceConfigValueForKey(const std::string& key);
  void instanceSetDefaults(const Value& defaults);
  void instanceSetDefaultsFromPlistFileName(const std::string& name);

  // source 0: the active configuration (reports an experiment's exposure); 1: the defaults.
  Value configValueForKey(const std::string& key, int64_t source);
  Value remoteValueForKey(const std::string& key);
  Value defaultValueForKey(const std::string& key) const;
  // The valid entries of `defaults`; null when it is no object or has more than 400 keys.
  static Value checkValidDefaults(const Value& defaults);
  void doSetDefaults(const Value& defaults);
  // The server's "ucc" setting "a@b@SECONDS@FORCE": SECONDS above 0 becomes the minimum fetch
  // interval; answers whether FORCE is "1" (fetch now).
  bool changeConfigSettings(const std::optional<std::string>& value);
  void processRemoteConfigData(const Value& document, int64_t activeStatus);
  void imprintObserveValueForImprintKey(const std::string& key, const std::optional<std::string>& newValue,
                                        const std::optional<std::string>& oldValue);

  // Tests: switches off, forgets the instance's state and the reporting's, and opens the
  // database of the running application's container.
  static void resetForTesting();

 private:
  LKRemoteConfig(std::weak_ptr<LKRemoteConfigDelegate> delegate, std::optional<LKRemoteConfigSettings> settings);
  enum class Notification { Fetched, Ready, Activated };
  void notify(Notification which, int64_t status, const std::optional<std::string>& error, const Value& userInfo);
  // Fetches, stores the answer as ready or active and tells the delegate and the caller.
  void fetchAndStore(int64_t activeStatus, FetchCompletion completion);
  Value getRemoteConfig();
  void getDefaults();
  void checkReadyRemoteConfig();
  void checkConfigSettingsAndActive();
  void doProcessRemoteConfigData(const Value& document);
  // Under mutex_: the look-up of entries_ by key under identifier_.
  void indexEntries();
  void replaceDefaults(Value defaults);

  mutable std::mutex mutex_;  // the members below
  std::weak_ptr<LKRemoteConfigDelegate> delegate_;
  LKRemoteConfigSettings settings_;
  Value defaults_;
  std::unordered_map<std::string, Value> defaultsByKey_;
  std::vector<LKRemoteConfigModel> entries_;
  // Per key, its first entry and, for an experiment's entry, what reporting a read of it needs
  // (made once per configuration, so that a read copies a pointer rather than the entry).
  struct Exposure;
  struct KeyEntry {
    size_t index = 0;
    std::shared_ptr<const Exposure> exposure;
  };
  std::unordered_map<std::string, KeyEntry> firstEntryOfKey_;
  double identifier_ = 0;

  std::recursive_mutex switchMutex_;  // one switch at a time (a delegate told while loading may switch)
  std::atomic<bool> isActivate_{false};
};

}  // namespace larkspur
