/*
 * Collects the device and application facts sent with a fetch, guarded by a mutex. getNewestParam
 * reads them all into a local dictionary without holding the lock, then swaps in that dictionary
 * and the country together. Readers on other threads therefore see either the old set or the new
 * one, never a mix. param() and country() return copies taken under the lock.
 */
#include "analytics/remoteconfig/lk_remote_config_net_work_param.h"

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_imprint_property.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "platform/device/device.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

LKRemoteConfigNetWorkParam& LKRemoteConfigNetWorkParam::sharedInstance() {
  static platform::NoDestructor<LKRemoteConfigNetWorkParam> instance;
  return *instance;
}

void LKRemoteConfigNetWorkParam::getNewestParam() {
  // The install time is the server's, and read once per process.
  static const std::string installDatetime = imprintProperty("install_datetime").value_or("");
  auto screen = platform::Device::mainScreen();
  // A screen scale of zero or less counts as 1, so the size in points is sent as is. A 375×812
  // point screen at scale 3 gives 1125×2436.
  double scale = screen.scale > 0 ? screen.scale : 1;
  Value param = Value::object();
  if (auto lkid = imprintProperty("lkid")) param["lkid"] = *lkid;
  if (auto appkey = LKConfigureCache::sharedInstance().appkey()) param["appkey"] = *appkey;
  param["appVersion"] = LKUtils::appShortVersionString();
  param["channel"] = "App Store";
  param["osVersion"] = LKUtils::osVersionString();
  param["brand"] = "apple";
  param["deviceModel"] = LKUtils::deviceModelString();
  param["language"] = LKUtils::languageString();
  param["resolutionWidth"] = static_cast<int64_t>(screen.widthPoints * scale);
  param["resolutionHeight"] = static_cast<int64_t>(screen.heightPoints * scale);
  param["dateTime"] = static_cast<uint64_t>(LKUtils::UTCIntervalMS());
  param["installDatetime"] = installDatetime;
  param["sdkVersion"] = kLKSdkVersion;
  std::string country = LKUtils::countryString();
  std::lock_guard lock(mutex_);
  param_ = std::move(param);
  country_ = std::move(country);
}

Value LKRemoteConfigNetWorkParam::param() const {
  std::lock_guard lock(mutex_);
  return param_;
}

std::string LKRemoteConfigNetWorkParam::country() const {
  std::lock_guard lock(mutex_);
  return country_;
}

}  // namespace larkspur
