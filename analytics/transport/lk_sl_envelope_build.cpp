/*
 * Builds and stores one envelope for the secondary channel. buildSLBaseheader fills a device
 * header. buildEnvelopeWithHeader merges that header into the builder's header_, adds the content,
 * serializes and deflates it, seals it with the identity MD5 and a timestamp, and stores it
 * through LKSLNetworkWork::storeEnvelope under a name from nameInfo. When the network is reachable
 * the stored file is also queued for posting at once. Each failing step logs and returns the
 * result with an "exception" code, and nothing is stored. sendLocationAtStartUp runs this on a
 * fresh builder.
 */
#include "analytics/transport/lk_sl_envelope_build.h"

#include <algorithm>

#include "analytics/common/lk_config_manager.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_imprint_property.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/device/lk_internal_util.h"
#include "analytics/envelope/lk_build_payload.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/envelope/lk_envelope_crypto.h"
#include "analytics/transport/lk_sl_network_work.h"
#include "analytics/transport/lk_sl_utils.h"
#include "platform/runtime/class_registry.h"

namespace larkspur {

using platform::Bytes;
using platform::Value;

namespace {

std::array<uint8_t, 16> md5Of(const Bytes& bytes) {
  Bytes digest = LKUtils::md5DataWithData(bytes);
  std::array<uint8_t, 16> out{};
  // Copies at most 16 bytes; a shorter digest leaves the rest zero.
  std::copy_n(digest.begin(), std::min<size_t>(digest.size(), out.size()), out.begin());
  return out;
}

// "slcodex" decides: "1" encrypts, "0" does not; anything else leaves it to the host's switch.
bool shouldEncrypt() {
  auto codex = imprintProperty("slcodex");
  if (codex == "1") return true;
  if (codex == "0") return false;
  return LKConfigureCache::sharedInstance().encryptEnabled();
}

void putIfNotEmpty(Value& header, const char* key, const std::string& value) {
  if (!value.empty()) header[key] = value;
}

std::string accessText() {
  std::string access = LKSLUtils::accessString();
  if (access == "WiFi") return "wifi";
  if (access == "CellNetwork") return "2G/3G";
  // Any access other than the two known ones is reported as "unknown".
  return "unknown";
}

// The error logs of building carry the log key and its arguments; the code goes into the result.
Value failed(Value result, LKEnvelopeError code, const char* key, std::vector<Value> arguments = {}) {
  LKLogBridge::logTrace(kLKComponentCommon, kLKLogFlagError, __FILE__, __func__, __LINE__, key, arguments);
  // The enum is stored as its int32 value.
  result["exception"] = static_cast<int32_t>(code);
  return result;
}

}  // namespace

LKSLEnvelopeBuild::LKSLEnvelopeBuild() {
  // Computed once for each builder from the two identifiers joined together; toEnvelopeWithEntity
  // seals every envelope of this builder with it.
  std::string identity = LKSLUtils::idfv() + LKSLUtils::openUDIDString();
  identityMD5_ = md5Of(Bytes(identity.begin(), identity.end()));
  LKSLNetworkWork::installFlushHandler();
}

void LKSLEnvelopeBuild::buildSLBaseheader(Value& header) {
  header = Value::object();
  auto& cache = LKConfigureCache::sharedInstance();
  // The cached appkey is preferred over LKUtils::appkey().
  header["appkey"] = cache.appkey().value_or(LKUtils::appkey());
  header["package_name"] = LKSLUtils::appPackageNameString();
  header["sdk_type"] = "IOS";
  header["com_ver"] = "7.1.0";
  putIfNotEmpty(header, "channel", cache.channel());
  header["device_id"] = LKSLUtils::openUDIDString();
  header["device_model"] = LKSLUtils::deviceModelString();
  header["os"] = "iOS";
  header["os_version"] = LKSLUtils::osVersionString();
  header["is_jailbroken"] = LKSLUtils::deviceJailBreakString();
  header["resolution"] = LKSLUtils::resolutionString();
  header["mc"] = LKSLUtils::deviceMacAddressString();
  header["app_version"] = LKSLUtils::appShortVersionString();
  header["app_b_v"] = LKSLUtils::appBundleVersionString();
  putIfNotEmpty(header, "devicetoken", LKUtils::deviceToken());
  header["access"] = accessText();
  header["access_subtype"] = LKSLUtils::accessSubType();
  header["timezone"] = LKSLUtils::timezone();
  header["language"] = LKSLUtils::languageString();
  header["country"] = LKSLUtils::countryString();
  header["carrier"] = LKUtils::carrierString();
  header["display_name"] = LKSLUtils::appDisplayNameString();
  std::string mcc = LKUtils::mccString(), mnc = LKUtils::mncString();
  // Sent only when both codes are present, joined as "310" + "260" → "310260".
  if (!mcc.empty() && !mnc.empty()) header["mccmnc"] = mcc + mnc;
  putIfNotEmpty(header, "lkid", imprintProperty("lkid").value_or(""));
  // Set only when the registry call returns a value.
  if (auto version = platform::ClassRegistry::shared().call("LKSuggest", "getLKSuggestVersion")) {
    header["urec_ver"] = *version;
  }
  // Runs before the cache read below. A missing or non-bytes "lkIDSLTracking" value leaves
  // "id_tracking" out.
  LKBuildPayload::sharedInstance().buildSLIdTracking();
  if (auto tracking = platform::bytesOf(LKConfigureCache::objectWithKey("lkIDSLTracking"))) {
    header["id_tracking"] = LKUtils::encodeBase64(*tracking);
  }
  putIfNotEmpty(header, "module", LKUtils::componentFlags());
  header["wrapper_type"] = cache.wraperType();
  header["wrapper_version"] = cache.wraperVersion();
  header["com_type"] = 0;
}

// Example: content keys "analytics" and "push", with header p_sdk_v "1.0", sdk_version "7.1.0" and
// app_version "2.0", give "p==1.0&=a==7.1.0&&2.0". With only "push" the trailing "&=" becomes
// "&&": "p==1.0&&2.0". Codes follow the content's key order.
std::string LKSLEnvelopeBuild::nameInfo(const Value& header, const Value& content) {
  auto headerText = [&](const char* key) { return platform::stringAt(header, key); };
  std::string codes, info;
  if (content.is_object()) {
    for (const auto& [key, value] : content.items()) {
      if (key == "analytics") codes += "a";
      if (key == "dplus") codes += "d";
      for (auto [name, entry, version] : {std::tuple{"push", "p", "p_sdk_v"}, std::tuple{"share", "s", "s_sdk_v"},
                                          std::tuple{"errors", "e", "e_sdk_v"}}) {
        if (key != name) continue;
        if (auto text = headerText(version)) info += std::string(entry) + "==" + *text + "&=";
      }
    }
  }
  if (!codes.empty()) {
    info += codes + "==" + headerText("sdk_version").value_or("") + "&&";
  } else if (info.size() >= 2 && info.compare(info.size() - 2, 2, "&=") == 0) {
    info.back() = '&';
  }
  return info + LKUtils::urlEncode(headerText("app_version").value_or(""));
}

Value LKSLEnvelopeBuild::buildEnvelopeWithHeader(const Value& header, const Value& content,
                                                 const std::string& pathURL) {
  if (header.is_object()) {
    // header_ keeps entries from earlier calls on the same builder, and later keys overwrite
    // earlier ones.
    for (const auto& [key, value] : header.items()) header_[key] = value;
  }
  Value result = Value::object();
  result["header"] = header_;
  if (content.is_object()) {
    for (const auto& [key, value] : content.items()) result[key] = value;
  }
  // Uses the merged header_, so versions from earlier calls count too.
  std::string info = nameInfo(header_, content);
  LK_TRACE(kLKLogFlagDebug, "common_slenvelope_debug5", content);

  auto json = LKUtils::JSONFragment(result);
  if (!json) return failed(std::move(result), LKEnvelopeError::kNoJson, "common_slenvelope_error1");
  // The limit applies to the uncompressed JSON.
  if (json->size() > kLKMaxPayloadBytes) {
    return failed(std::move(result), LKEnvelopeError::kPayloadTooLarge, "common_slenvelope_error2",
                  {static_cast<int64_t>(json->size())});
  }
  auto compressed = LKUtils::deflatedText(*json);
  if (!compressed) return failed(std::move(result), LKEnvelopeError::kCompressionFailed, "common_slenvelope_error3");
  int64_t now = LKUtils::UTCIntervalMS();
  // Seconds from the same milliseconds that name the file: 12345678 ms gives 12345.
  timestamp_ = static_cast<uint32_t>(now / 1000);
  // rawLen is the uncompressed JSON length, and the serial number is always 0 here.
  auto envelope = toEnvelopeWithEntity(*compressed, static_cast<int32_t>(json->size()), 0);
  if (!envelope) return failed(std::move(result), LKEnvelopeError::kEncodingFailed, "common_slenvelope_error4");
  // Too large an envelope is refused before anything is written: a flush must never see it.
  if (envelope->size() > kLKMaxEnvelopeBytes) {
    return failed(std::move(result), LKEnvelopeError::kEnvelopeTooLarge, "common_slenvelope_error6",
                  {static_cast<int64_t>(envelope->size())});
  }
  // Without a path the file would land beside the path folders, where no flush looks.
  auto path = pathURL.empty() ? std::nullopt : LKSLNetworkWork::storeEnvelope(*envelope, info, now, pathURL);
  if (!path) return failed(std::move(result), LKEnvelopeError::kWriteFailed, "common_slenvelope_error5");
  LK_TRACE(kLKLogFlagDebug, "common_slenvelope_debug1", path->filename().string());
  // Without network access the file stays in the outbox for a later flush.
  if (LKUtils::accessStatus() != 0) LKSLNetworkWork::queueFiles({*path});
  return result;
}

std::optional<Bytes> LKSLEnvelopeBuild::toEnvelopeWithEntity(const Bytes& entity, int32_t rawLen, int32_t serNum) {
  // The main path's envelope under the channel's own signature, encrypted as "slcodex" says.
  auto sealed = sealEnvelope(entity, rawLen, serNum, {identityMD5_, timestamp_, "lkSLSignature", shouldEncrypt()});
  if (!sealed) return std::nullopt;
  // Only the sealed bytes are kept.
  return std::move(sealed->bytes);
}

bool LKSLEnvelopeBuild::sendLocationAtStartUp() {
  auto location = LKInternalUtil::Value8();
  // Gives false without building anything when there is no non-empty object to send.
  if (!location || !location->is_object() || location->empty()) return false;
  LKSLEnvelopeBuild builder;
  Value header;
  builder.buildSLBaseheader(header);
  Value result = builder.buildEnvelopeWithHeader(header, Value{{"tp", Value{{"lbs", *location}}}}, kLKLocationPath);
  // Success means no "exception" key in the result.
  return !result.contains("exception");
}

}  // namespace larkspur
