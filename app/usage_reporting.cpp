#include "app/usage_reporting.h"

#include "analytics/api/larkspur.h"
#include "analytics/transport/lk_collection_hosts.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"

namespace {

bool g_started = false;

std::string infoText(const char* key) {
  return platform::stringAt(platform::Bundle::mainBundle().infoDictionary(), key).value_or("");
}

}  // namespace

bool startUsageReporting() {
  if (g_started) return true;
  if (larkspur::LKCollectionHosts::current().primary.empty()) return false;
  std::string appkey = infoText("LarkspurAppKey");
  if (appkey.empty()) {
    platform::logf(platform::LogLevel::Warning, "a collector is configured but Info.json names no LarkspurAppKey");
    return false;
  }
  // Screens are reported as they appear; the application itself makes no calls.
  larkspur::Statly::setAutoPageEnabled(true);
  larkspur::LKConfigure::initWithAppkey(appkey, infoText("LarkspurChannel"));
  g_started = true;
  return true;
}

bool usageReportingStarted() { return g_started; }

bool deliverUsageReports(double seconds) {
  return !g_started || larkspur::host::deliverEverything(seconds);
}
