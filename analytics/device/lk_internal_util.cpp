/*
 * Builds the "inner" facts of the internal-data envelope, each gated by a field switch in the
 * configuration. It also keeps a list of network snapshots in the "LKWValue" setting as archived
 * data. The singleton subscribes to reachability changes when it is built; each change goes
 * through networkchange, which starts or extends the list, and getwinfoValue later reports it.
 */
#include "analytics/device/lk_internal_util.h"

#include "analytics/common/lk_config_manager.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_reachability.h"
#include "analytics/common/lk_utils.h"
#include "platform/device/device.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/sandbox.h"

namespace larkspur {

using platform::Device;
using platform::Value;

namespace {

bool fieldOn(const char* field) { return LKConfigManager::isValidField(field); }

// The stored history list, or nothing when the setting is absent; a non-list reads as nothing
// too but is told apart by the caller.
std::optional<Value> storedHistory(bool* present) {
  // present is set before decoding, so a setting that exists but holds no archived list can be
  // told apart from one never written.
  Value stored = LKConfigureCache::objectWithKey("LKWValue");
  *present = !stored.is_null();
  auto bytes = platform::bytesOf(stored);
  if (!bytes) return std::nullopt;
  auto list = platform::unarchivedObject(*bytes);
  if (!list || !list->is_array()) return std::nullopt;
  return list;
}

void storeHistory(const Value& list) {
  if (auto archive = platform::archivedData(list))
    LKConfigureCache::setObject(platform::dataValue(*archive), "LKWValue");
}

}  // namespace

LKInternalUtil& LKInternalUtil::sharedInstance() {
  static platform::NoDestructor<LKInternalUtil> instance([] { return LKInternalUtil(); });
  return *instance;
}

LKInternalUtil::LKInternalUtil() {
  platform::NotificationCenter::defaultCenter().addObserver(this, kLKNetworkReachabilityChangedNotification, nullptr,
                                                            [this](const platform::Notification&) { networkchange(); });
}

std::optional<Value> LKInternalUtil::Value1() {
  // Each ValueN answers nothing when its field is off, so the caller leaves that fact out.
  if (!fieldOn("inner_sd")) return std::nullopt;
  auto space = Device::diskSpace(platform::Sandbox::homeDirectory().string());
  // An unknown disk size reports 0 for both total and free.
  return Value{{"t", space ? space->total : 0}, {"f", space ? space->free : 0}, {"ts", LKUtils::UTCIntervalMS()}};
}

std::optional<Value> LKInternalUtil::Value2() {
  if (!fieldOn("inner_sinfo")) return std::nullopt;
  auto boot = Device::bootTime();
  return Value{{"tf", ""},
               {"s_fs", 17},  // the body text size of the user interface, in points
               {"st", boot ? boot->seconds : 0},
               {"st_usec", boot ? boot->microseconds : 0},
               {"hn", Value7()},
               {"ts", LKUtils::UTCIntervalMS()},
               {"i_homd", platform::Sandbox::homeDirectory().string()},
               {"i_boud", platform::Bundle::mainBundle().bundlePath().string()},
               {"i_simu", 0},
               {"i_debu", Device::debuggerAttached()},
               {"i_disp", LKUtils::realAppDisplayNameString()}};
}

std::optional<Value> LKInternalUtil::Value3() {
  if (!fieldOn("inner_winfo")) return std::nullopt;
  return getwinfoValue();
}

std::optional<Value> LKInternalUtil::Value4() {
  if (!fieldOn("inner_mem")) return std::nullopt;
  // Free memory the device cannot report shows as 0.
  return Value{
      {"t", Device::physicalMemory()}, {"f", Device::freeMemory().value_or(0)}, {"ts", LKUtils::UTCIntervalMS()}};
}

std::string LKInternalUtil::Value7() {
  if (!fieldOn("header_hostname")) return "";
  std::string name = Device::deviceName();
  // The host name leaves here only as its MD5; an empty name stays empty.
  return name.empty() ? "" : LKUtils::md5(name);
}

std::optional<Value> LKInternalUtil::Value8() {
  if (!fieldOn("inner_lbs")) return std::nullopt;
  Value cached = LKConfigureCache::objectWithKey("amaploc");
  // Anything but a dictionary in "amaploc" reads as an empty dictionary.
  return cached.is_object() ? cached : Value::object();
}

// The desktop has no captive-network service that names the current network; both read empty.
std::string LKInternalUtil::getWifiBSSID() { return ""; }
std::string LKInternalUtil::getWifiSSID() { return ""; }

Value LKInternalUtil::getWifiInfo() {
  Value list = Value::array();
  for (const auto& address : Device::interfaceAddresses()) {
    // Only the en0 and pdp_ip0 interfaces are listed; an IPv6 address has no broadcast and reports
    // it empty.
    if (address.phoneName != "en0" && address.phoneName != "pdp_ip0") continue;
    list.push_back(Value{{"i_bc", address.ipv6 ? "" : address.broadcast},
                         {"i_ip", address.address},
                         {"i_nm", address.netmask},
                         {"i_if", address.phoneName}});
  }
  return list;
}

Value LKInternalUtil::getwinfo() {
  return Value{{"bssid", getWifiBSSID()},  {"ssid", getWifiSSID()},         {"rssi", 0}, {"sta", 0},
               {"i_winfo", getWifiInfo()}, {"ts", LKUtils::UTCIntervalMS()}};
}

Value LKInternalUtil::getwinfoValue() {
  bool present = false;
  // There are three cases. A readable list is reported under "wl". A setting that exists but
  // cannot be read gives an empty dictionary. No setting gives a one-entry list of the current
  // snapshot, which is not stored.
  auto list = storedHistory(&present);
  if (list) return Value{{"wl", *list}};
  if (present) return Value::object();
  return Value{{"wl", Value::array({getwinfo()})}};
}

void LKInternalUtil::networkchange() {
  bool present = false;
  auto list = storedHistory(&present);
  Value current = getwinfo();
  if (!list) {
    // An absent or unreadable history is replaced by a new one that holds the current snapshot.
    storeHistory(Value::array({current}));
    return;
  }
  std::string bssid = platform::stringAt(current, "bssid").value_or("");
  // Networks are told apart by BSSID. getWifiBSSID answers "" here, so once a history exists, a
  // change leaves it as it is.
  if (bssid.empty()) return;
  for (const auto& seen : *list) {
    // A network already in the list is not added again.
    if (platform::stringAt(seen, "bssid") == bssid) return;
  }
  list->push_back(current);
  storeHistory(*list);
}

}  // namespace larkspur
