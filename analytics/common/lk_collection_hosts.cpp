/*
 * Works out where envelopes go by reading each setting from the environment first and then the
 * main bundle's info dictionary, and reducing it to a "host" or "host:port" through hostOf.
 * current() fills primary and backup so that either one, once configured, serves as both, and
 * keeps the CA file only when one is named. onLoopback strips brackets or a single port colon from
 * the primary before asking isLoopbackHost.
 */
#include "analytics/common/lk_collection_hosts.h"

#include <cstdlib>

#include "analytics/common/lk_log_bridge.h"
#include "platform/foundation/bundle.h"

namespace larkspur {

namespace {

// A variable that is set but empty counts as unset, so the bundle value is used; with neither, the
// result is empty.
std::string setting(const char* variable, const char* infoKey) {
  if (const char* value = std::getenv(variable); value && *value) return value;
  return platform::stringAt(platform::Bundle::mainBundle().infoDictionary(), infoKey).value_or("");
}

std::string configuredHost(const char* variable, const char* infoKey) {
  std::string text = setting(variable, infoKey);
  if (text.empty()) return "";
  // A setting that is present but yields no host (another scheme, or nothing before the path) is
  // logged and then treated as unconfigured.
  auto host = LKCollectionHosts::hostOf(text);
  if (!host) LK_LOG(kLKLogFlagError, "common_network_error1", text);
  return host.value_or("");
}

}  // namespace

std::optional<std::string> LKCollectionHosts::hostOf(const std::string& text) {
  std::string rest = text;
  // Only a text that has a scheme must say https; a bare "h:8443/p" also passes. Everything from
  // the first slash on is dropped, giving "h:8443".
  if (auto scheme = rest.find("://"); scheme != std::string::npos) {
    if (rest.compare(0, scheme, "https") != 0) return std::nullopt;  // uploads go over TLS only
    rest = rest.substr(scheme + 3);
  }
  if (auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
  if (rest.empty()) return std::nullopt;
  return rest;
}

bool LKCollectionHosts::onLoopback() const {
  std::string host = primary;
  if (host.rfind('[', 0) == 0) {
    // A bracketed form keeps what lies between the brackets: "[::1]:443" gives "::1".
    host = host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
  } else if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
    host.resize(colon);  // "host:port"
  }
  return isLoopbackHost(host);
}

bool LKCollectionHosts::isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

LKCollectionHosts LKCollectionHosts::current() {
  LKCollectionHosts hosts;
  hosts.primary = configuredHost("LARKSPUR_COLLECTOR", "LarkspurCollector");
  hosts.backup = configuredHost("LARKSPUR_COLLECTOR_BACKUP", "LarkspurCollectorBackup");
  if (hosts.backup.empty()) hosts.backup = hosts.primary;
  // If only the backup was configured, this copies it back into the primary.
  if (hosts.primary.empty()) hosts.primary = hosts.backup;
  std::string ca = setting("LARKSPUR_CA_FILE", "LarkspurCAFile");
  if (!ca.empty()) hosts.caFile = ca;
  return hosts;
}

}  // namespace larkspur
