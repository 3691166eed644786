/*
 * Installs, once per process, an observer of view controller appearances. Each callback checks
 * that automatic page tracking is on and drops class names with a filtered prefix. It then sends
 * the name to the work dispatch as an automatic page begin or end event for the internal engine.
 */
#include "analytics/engine/lk_aoc_tools.h"

#include <array>
#include <mutex>
#include <string_view>

#include "analytics/engine/statly_app.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/ui/appearance_observer.h"

namespace larkspur {

namespace {

// Matching is by prefix, so "UIViewController" and any name starting "UIAlert" are dropped along
// with the exact names.
constexpr std::array<std::string_view, 9> kFilteredPrefixes = {"UIView",
                                                               "UIApplication",
                                                               "UIInput",
                                                               "UIAlert",
                                                               "_UIModalItem",
                                                               "UITabBarController",
                                                               "UINavigationController",
                                                               "_UIAlertShimPresentingViewController",
                                                               "LKPADViewController"};

void reportAppearance(const std::string& className, bool appeared) {
  if (!StatlyApp::sharedInstance().autoPageEnabled()) return;
  auto name = LKAOCTools::blackPrefix(className);
  if (!name) return;
  LKWorkDispatch::sendEvent(platform::Value(*name), appeared ? kLKTypeAutoPageBegin : kLKTypeAutoPageEnd,
                            &StatlyInternal::sharedInstance());
}

}  // namespace

void LKAOCTools::setupHook() {
  // call_once makes repeated or concurrent calls install only one observer.
  static std::once_flag once;
  std::call_once(once, [] {
    platform::setAppearanceObserver(
        [](const std::string& className, bool appeared, bool) { reportAppearance(className, appeared); });
  });
}

std::optional<std::string> LKAOCTools::blackPrefix(const std::string& className) {
  for (auto prefix : kFilteredPrefixes) {
    // substr stops at the end of the name, so a name shorter than a prefix never matches it:
    // "UIVie" is compared as "UIVie" against "UIView".
    if (std::string_view(className).substr(0, prefix.size()) == prefix) return std::nullopt;
  }
  return className;
}

}  // namespace larkspur
