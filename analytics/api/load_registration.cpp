// Load-time registration: runs from a static initialiser when the library is loaded, before the
// host's main(). It announces the library's two log components ("LarkspurCommon" and
// "LarkspurAnalytics") to the log bridge and switches tracing off.

#include <atomic>

#include "analytics/api/larkspur.h"
#include "analytics/api/lk_log_bridge.h"

namespace larkspur {
namespace {

std::atomic<bool> g_registered{false};

struct LoadRegistration {
  LoadRegistration() {
    LKLogBridge::registerComponent(kLKComponentCommon, "LarkspurCommon", kLKSdkVersion);
    LKLogBridge::setTraceEnabled(false);
    LKLogBridge::registerComponent(kLKComponentAnalytics, "LarkspurAnalytics", kLKSdkVersion);
    LKLogBridge::setTraceEnabled(false);
    g_registered = true;
  }
};
const LoadRegistration g_loadRegistration;

}  // namespace

bool loadRegistrationRan() { return g_registered; }

}  // namespace larkspur
