/*
 * Builds the base header for uploads and takes in the server's responses. verifyResponseData
 * checks a response's result code and passes its imprint (the server's key/value settings) to
 * updateImprint once the checksum validates. updateImprint merges the imprint into the copy cached
 * under "lkImprint", announces changed settings on the main queue, recomputes the checksum and
 * writes the copy back. buildBaseheader reads that cached copy again and puts it in the header
 * only when it still decodes and validates. The singleton builds id tracking on construction, and
 * a configuration response ends the zero state that keeps the header empty.
 */
#include "analytics/envelope/lk_build_payload.h"

#include "analytics/common/lk_config_manager.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_imprint_property.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/config/lk_imprint_observer_manager.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/envelope/lk_envelope_crypto.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_response.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/class_registry.h"

namespace larkspur {

using platform::Value;

namespace {

// The keychain item that holds the server-assigned device id.
const std::string& keychainItem() {
  // Computed once on first use by thread-safe static initialization, then reused by every keychain
  // load and save.
  static const platform::NoDestructor<std::string> item(LKUtils::md5("kLKId"));
  return *item;
}

// Reads a record, logging a failure; the fields read before the break are kept.
template <typename Record>
void decodeLogged(const platform::Bytes& bytes, Record& record) {
  // Only LKTException is caught and logged; any other exception still reaches the caller.
  try {
    decodeRecord(bytes, record);
  } catch (const LKTException& error) {
    LK_LOG(kLKLogFlagError, "Exception occurred: %@, %@", error.name(), error.reason());
  }
}

template <typename Record>
std::optional<platform::Bytes> encodeLogged(const Record& record) {
  // An encoding failure becomes nullopt, so updateImprint keeps the previously cached imprint
  // instead of writing partial bytes.
  try {
    return encodeRecord(record);
  } catch (const LKTException& error) {
    LK_LOG(kLKLogFlagError, "Exception occurred: %@, %@", error.name(), error.reason());
    return std::nullopt;
  }
}

// The value text of a property: nothing when absent or unset.
std::optional<std::string> valueOf(const LKTImprint& imprint, const std::string& key) {
  // A missing property map, a missing key and a key without a value all give nullopt; callers use
  // hasKey to tell a present but unset key apart.
  if (!imprint.property()) return std::nullopt;
  auto found = imprint.property()->find(key);
  if (found == imprint.property()->end()) return std::nullopt;
  return found->second.value();
}

bool hasKey(const LKTImprint& imprint, const std::string& key) {
  return imprint.property() && imprint.property()->find(key) != imprint.property()->end();
}

void postOnMain(const std::string& name, Value userInfo) {
  // The name and user info are moved into the task, so the notification is posted later on the
  // main queue, not during the caller's work.
  platform::DispatchQueue::main()->async([name, userInfo = std::move(userInfo)] {
    platform::NotificationCenter::defaultCenter().postNotificationName(name, nullptr, userInfo);
  });
}

std::string accessText() {
  // When the server config disables this field, the header carries an empty access string.
  if (!LKConfigManager::isValidField("header_access")) return "";
  std::string access = LKUtils::accessString();
  // "WiFi" becomes "wifi", "CellNetwork" becomes "2G/3G", and anything else, empty included,
  // becomes "unknown".
  return access == "WiFi" ? "wifi" : access == "CellNetwork" ? "2G/3G" : "unknown";
}

void putIfNotEmpty(Value& header, const char* key, const std::string& value) {
  if (!value.empty()) header[key] = value;
}

// Notifications that other modules of the library watch.
void announceAutomaticEvents(const LKTImprint& incoming, const LKTImprint& stored) {
  bool carries = hasKey(incoming, "use_autotrack") || hasKey(incoming, "autotrack_md5");
  if (!carries) return;
  auto nonEmptyOrZero = [](const std::optional<std::string>& value) {
    return value && !value->empty() ? *value : std::string("0");
  };
  // The incoming value wins whenever the key is present, even unset: incoming "use_autotrack"
  // without a value gives "0" though the stored copy says "1".
  std::string enabled = hasKey(incoming, "use_autotrack") ? nonEmptyOrZero(valueOf(incoming, "use_autotrack"))
                                                          : nonEmptyOrZero(valueOf(stored, "use_autotrack"));
  std::string checksum = valueOf(incoming, "autotrack_md5").value_or("");
  auto storedChecksum = valueOf(stored, "autotrack_md5");
  // Posts when the stored copy has no checksum or a different one; an incoming imprint without
  // "autotrack_md5" compares as "".
  if (!storedChecksum || *storedChecksum != checksum) {
    postOnMain("kLKAutoEventBindingEnableNotification", Value{{"use_autotrack", enabled}, {"autotrack_md5", checksum}});
  }
}

void applyDefcon(const LKTImprint& incoming) {
  if (!hasKey(incoming, "defcon")) return;
  auto value = valueOf(incoming, "defcon");
  // A "defcon" key without a value clears the cached level and resets the envelope builder to 0.
  if (!value) {
    LKConfigureCache::removeObjectForKey("lkDefcon");
    LKEnvelopeBuild::sharedInstance().setDefcon(0);
    return;
  }
  int level = 0;
  // Text that std::stoi rejects, or that overflows int, gives 0. Levels outside 0..3 also become
  // 0: "5" gives 0, while "2" gives 2.
  try {
    level = std::stoi(*value);
  } catch (const std::exception&) {
    level = 0;
  }
  if (level < 0 || level > 3) level = 0;
  LKConfigureCache::setObject(Value(std::to_string(level)), "lkDefcon");
  LKEnvelopeBuild::sharedInstance().setDefcon(level);
}

}  // namespace

LKBuildPayload& LKBuildPayload::sharedInstance() {
  // Lives for the process: the upload operation and the work queue both use it.
  static platform::NoDestructor<LKBuildPayload> instance([] { return LKBuildPayload(); });
  return *instance;
}

// Id tracking is built before the first header can be asked for.
LKBuildPayload::LKBuildPayload() { buildIdTracking(); }

std::string LKBuildPayload::generateImprintChecksum(const LKTImprint& imprint) {
  return larkspur::generateImprintChecksum(imprint);
}

bool LKBuildPayload::validateImprintChecksum(const LKTImprint* imprint) {
  return larkspur::validateImprintChecksum(imprint);
}

std::optional<std::string> LKBuildPayload::imprintWithData(const std::optional<platform::Bytes>& bytes,
                                                           const std::string& key) {
  return larkspur::imprintWithData(bytes, key);
}

void LKBuildPayload::setFilterImprintKey(const std::string& key, LKFilterImprint::Handler handler) {
  LKFilterImprint::sharedInstance().setFilterImprintKey(key, std::move(handler));
}

bool LKBuildPayload::processFilterImprintKey(const std::string& key, const std::string& value) {
  return LKFilterImprint::sharedInstance().processFilterImprintKey(key, value);
}

// The keychain copy wins. Otherwise the imprint's "lkid" is saved to the keychain, so later calls
// read it from there. Returns "" when neither has one.
std::string LKBuildPayload::keychainDeviceId() {
  const std::string& item = keychainItem();
  auto stored = LKConfigureCache::keyChainLoad("kLKIdKey", item);
  if (stored && !stored->empty()) return *stored;
  auto imprinted = imprintProperty("lkid");
  if (!imprinted || imprinted->empty()) return "";
  LKConfigureCache::keyChainSave(*imprinted, "kLKIdKey", item);
  return *imprinted;
}

void LKBuildPayload::buildBaseheader(Value& header) {
  header = Value::object();
  // Until the zero state ends, callers get an empty object with no fields at all.
  if (!zeroStateEnded()) return;
  auto& cache = LKConfigureCache::sharedInstance();
  // The cached appkey is preferred; LKUtils::appkey() is used only when the cache has none.
  header["appkey"] = cache.appkey().value_or(LKUtils::appkey());
  header["package_name"] = LKUtils::appPackageNameString();
  header["sdk_type"] = "IOS";
  header["com_ver"] = "7.1.0";
  putIfNotEmpty(header, "channel", cache.channel());
  header["device_id"] = LKUtils::openUDIDString();
  header["device_model"] = LKUtils::deviceModelString();
  header["os"] = LKUtils::osString();
  header["os_version"] = LKUtils::osVersionString();
  header["is_jailbroken"] = LKUtils::deviceJailBreakString();
  header["resolution"] = LKUtils::resolutionString();
  header["mc"] = LKUtils::deviceMacAddressString();
  header["app_version"] = LKUtils::appShortVersionString();
  header["app_b_v"] = LKUtils::appBundleVersionString();
  putIfNotEmpty(header, "devicetoken", LKUtils::deviceToken());
  header["access"] = accessText();
  header["access_subtype"] = LKUtils::accessSubType();
  header["timezone"] = LKUtils::timezone();
  header["language"] = LKUtils::languageString();
  header["country"] = LKUtils::countryString();
  header["carrier"] = LKUtils::carrierString();
  header["display_name"] = LKUtils::appDisplayNameString();
  if (auto ip = LKUtils::localIPString()) header["local_ip"] = *ip;
  std::string mcc = LKUtils::mccString(), mnc = LKUtils::mncString();
  // Both codes are needed; they are joined without a separator.
  if (!mcc.empty() && !mnc.empty()) header["mccmnc"] = mcc + mnc;
  putIfNotEmpty(header, "lkid", imprintProperty("lkid").value_or(""));
  putIfNotEmpty(header, "kid", keychainDeviceId());
  if (auto version = platform::ClassRegistry::shared().call("LKSuggest", "getLKSuggestVersion")) {
    header["urec_ver"] = *version;
  }
  // The three request counters are copied from the cache under shorter header names, skipped when
  // unset.
  for (auto [key, setting] :
       {std::pair{"successful_requests", "lkSuccessfulRequests"}, std::pair{"failed_requests", "lkFailedRequests"},
        std::pair{"req_time", "lkLastRequestSpentMS"}}) {
    Value stored = LKConfigureCache::objectWithKey(setting);
    if (!stored.is_null()) header[key] = stored;
  }
  if (auto tracking = platform::bytesOf(LKConfigureCache::objectWithKey("lkIDTracking"))) {
    header["id_tracking"] = LKUtils::encodeBase64(*tracking);
  }
  // Only a stored imprint that decodes fully and passes its checksum is sent, as base64 of the
  // cached bytes; a corrupt one is left out without a log.
  if (auto imprint = platform::bytesOf(LKConfigureCache::objectWithKey("lkImprint")); imprint && !imprint->empty()) {
    LKTImprint decoded;
    bool readable = true;
    try {
      decodeRecord(*imprint, decoded);
    } catch (const LKTException&) {
      readable = false;
    }
    if (readable && validateImprintChecksum(&decoded)) header["imprint"] = LKUtils::encodeBase64(*imprint);
  }
  putIfNotEmpty(header, "module", LKUtils::componentFlags());
  header["wrapper_type"] = cache.wraperType();
  header["wrapper_version"] = cache.wraperVersion();
  header["com_type"] = 0;
}

void LKBuildPayload::updateImprint(const LKTImprint& incoming) {
  LKTImprint stored;
  if (auto bytes = platform::bytesOf(LKConfigureCache::objectWithKey("lkImprint")); bytes && !bytes->empty()) {
    decodeLogged(*bytes, stored);
  }
  // A first imprint has no map yet; creating one lets the snapshot and the merge below work.
  if (!stored.property()) stored.setProperty(LKTDict<LKTImprintValue>{});
  // Snapshot before merging, used at the end to give observers each key's old value.
  const LKTDict<LKTImprintValue> before = *stored.property();
  LKTImprint storedBefore = stored;

  announceAutomaticEvents(incoming, storedBefore);
  auto visual = valueOf(incoming, "utm-visual");
  // Posts when the incoming value is set and differs from the stored one, including when the
  // stored copy has none.
  if (visual && visual != valueOf(storedBefore, "utm-visual")) {
    postOnMain("kLKVisualEnableNotification", Value{{"utm-visual", *visual}});
  }
  applyDefcon(incoming);

  if (incoming.property()) {
    auto merged = *stored.property();
    // "lktt" is never kept: it is dropped from the stored map and never copied from the incoming
    // one.
    merged.erase("lktt");
    for (const auto& [key, value] : *incoming.property()) {
      bool consumed = processFilterImprintKey(key, value.value().value_or(""));
      // Consumed, "lktt" or unset keys are removed, others overwrite. Stored {"b":"2","c":"3"}
      // with incoming {"a":"1","b" unset} becomes {"a":"1","c":"3"}.
      if (consumed || key == "lktt" || !value.value()) {
        merged.erase(key);
      } else {
        merged[key] = value;
      }
    }
    stored.setProperty(std::move(merged));
  }
  stored.setVersion(incoming.version());
  // The checksum covers the merged properties and the new version, so buildBaseheader's validation
  // of this copy succeeds.
  stored.setChecksum(generateImprintChecksum(stored));
  if (auto bytes = encodeLogged(stored)) {
    // The keychain gets the imprint's lkid only when it holds none; an existing id is never
    // overwritten.
    if (auto lkid = valueOf(stored, "lkid"); lkid && !lkid->empty()) {
      auto existing = LKConfigureCache::keyChainLoad("kLKIdKey", keychainItem());
      if (!existing || existing->empty()) LKConfigureCache::keyChainSave(*lkid, "kLKIdKey", keychainItem());
    }
    LKConfigureCache::setObject(platform::dataValue(*bytes), "lkImprint");
  }

  bool testing = LKEnvelopeBuild::isIntegratedTestModel();
  // Ignored in integrated test mode. A set value configures the experiment; a present but unset
  // key clears the three cached experiment entries.
  if (!testing && hasKey(incoming, "client_test")) {
    if (auto experiment = valueOf(incoming, "client_test")) {
      configureExperimentWithString(*experiment);
    } else {
      for (const char* key : {"lkExperimentGroupInfo", "lkExperimentRPT", "lkExperimentDOM"}) {
        LKConfigureCache::removeObjectForKey(key);
      }
    }
  }
  // "report_interval" flags a change even in test mode; the test interval and "client_test" only
  // outside it.
  if (hasKey(incoming, "report_interval") ||
      (!testing && (hasKey(incoming, "test_report_interval") || hasKey(incoming, "client_test")))) {
    LKConfigureCache::setObject(Value(true), "report_interval_change");
  }

  auto& observers = LKImprintObserverManager::sharedInstance();
  // Observers get every incoming key with its new value and the value before the merge, nullopt
  // when it was absent.
  if (observers.existImprintObserver() && incoming.property()) {
    for (const auto& [key, value] : *incoming.property()) {
      auto old = before.find(key);
      std::optional<std::string> oldValue = old == before.end() ? std::nullopt : old->second.value();
      observers.processImprintKey(key, value.value(), oldValue);
    }
  }
}

bool LKBuildPayload::verifyResponseData(const platform::Bytes& data) {
  LKTResponse response;
  decodeLogged(data, response);
  // Any other result code rejects the response before id tracking is saved or the imprint is
  // touched.
  if (response.resp_code() != 1) return false;
  saveIdTracking();
  const auto& imprint = response.imprint();
  // A response with "cfgfd" but no "iscfg" counts as configuration even when its checksum fails;
  // only a valid one updates the imprint, the server config and id tracking.
  bool configuration = imprint && hasKey(*imprint, "iscfg");
  if (!configuration && imprint && hasKey(*imprint, "cfgfd")) {
    if (validateImprintChecksum(&*imprint)) {
      updateImprint(*imprint);
      LKConfigManager().updateServerConfig();
      buildIdTracking();
    }
    configuration = true;
  }
  if (!configuration) {
    // A plain response only merges a valid imprint and leaves the zero state as it is.
    if (imprint && validateImprintChecksum(&*imprint)) updateImprint(*imprint);
    return true;
  }
  if (!zeroStateEnded()) {
    // The upload that delivered this response starts the first-response work (the internal data
    // and the zero state's session start) when it sees the zero state end.
    markZeroStateEnded();
    buildIdTracking();
  }
  return true;
}

}  // namespace larkspur
