/*
 * Holds the names of an SDK class and a listener class from the class registry, and the token the
 * listener receives. Setup names the SDK and makes the listener. requestLKID then starts the SDK,
 * which reports through the listener's method into setPrivateLKIDToken.
 */
#include "analytics/device/lk_lkid_manager.h"

#include "analytics/common/lk_config_manager.h"
#include "platform/foundation/no_destructor.h"
#include "platform/runtime/class_registry.h"

namespace larkspur {

using platform::ClassRegistry;
using platform::Value;

LKLKIDManager& LKLKIDManager::shareInstance() {
  static platform::NoDestructor<LKLKIDManager> instance;
  return *instance;
}

std::optional<std::string> LKLKIDManager::lkidToken() {
  // With the field off the answer is an empty text rather than nothing, so callers can tell "off"
  // from "not arrived yet".
  if (!LKConfigManager::isValidField("header_utoken")) return std::string();
  return shareInstance().privateLKIDToken();
}

void LKLKIDManager::requestLKID() {
  auto& manager = shareInstance();
  std::string sdk, listener;
  {
    std::lock_guard lock(manager.mutex_);
    sdk = manager.secSDK_;
    listener = manager.secListener_;
  }
  // The names are copied under the lock and the SDK is called outside it, so an SDK that reports
  // its token at once does not block on this same non-re-entrant lock.
  if (sdk.empty()) return;
  ClassRegistry::shared().call(sdk, "initASync:", {listener});
}

bool LKLKIDManager::createSecSDKInstanceWithClassName(const std::string& className) {
  if (!ClassRegistry::shared().classExists(className)) return false;
  std::lock_guard lock(mutex_);
  secSDK_ = className;
  return true;
}

std::optional<std::string> LKLKIDManager::createChildClassWithSecListenerClassName(const std::string& className) {
  if (!ClassRegistry::shared().classExists(className)) return std::nullopt;
  std::string child = className + "_ForLarkspur_";
  // The subclass is registered once per name; a second call reuses it.
  if (!ClassRegistry::shared().classExists(child)) {
    ClassRegistry::shared().registerClass(child,
                                          {{"onLKIDInitFinished::", [](const std::vector<Value>& arguments) {
                                              // A missing or non-text first argument leaves the
                                              // token as it was.
                                              if (!arguments.empty() && arguments[0].is_string()) {
                                                shareInstance().setPrivateLKIDToken(arguments[0].get<std::string>());
                                              }
                                              return Value();
                                            }}});
  }
  std::lock_guard lock(mutex_);
  secListener_ = child;
  return child;
}

std::optional<std::string> LKLKIDManager::privateLKIDToken() const {
  std::lock_guard lock(mutex_);
  return token_;
}

void LKLKIDManager::setPrivateLKIDToken(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

}  // namespace larkspur
