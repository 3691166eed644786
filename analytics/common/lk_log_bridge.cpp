#include "analytics/common/lk_log_bridge.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/common/lk_log_format.h"
#include "platform/foundation/no_destructor.h"
#include "platform/runtime/class_registry.h"

namespace larkspur::LKLogBridge {
namespace {

using platform::ClassRegistry;
using platform::Value;

std::mutex& stateMutex() {
  static std::mutex mutex;
  return mutex;
}
std::atomic<bool> g_traceEnabled{false};
// Once the manager has been found it stays found; while it is absent every call looks again, so
// a manager registered after the library's load-time registration is still picked up.
std::atomic<bool> g_managerFound{false};
struct Component {
  int64_t id;
  std::string prefix;
  std::string version;
};
// Registrations asked for before the manager existed, replayed when it appears.
std::vector<Component>& pendingComponents() {
  static platform::NoDestructor<std::vector<Component>> pending;
  return *pending;
}
std::unique_ptr<platform::Bundle>& bundleSlot() {
  static platform::NoDestructor<std::unique_ptr<platform::Bundle>> slot;
  return *slot;
}

bool managerPresent() {
  if (g_managerFound) return true;
  if (!ClassRegistry::shared().classExists(kLKLogManagerClass)) return false;
  std::vector<Component> pending;
  {
    std::lock_guard lock(stateMutex());
    if (g_managerFound) return true;
    g_managerFound = true;
    pending.swap(pendingComponents());
  }
  for (const auto& component : pending) {
    ClassRegistry::shared().call(kLKLogManagerClass, "registerLKCommonComponent:withPrefixName:withComponentVersion:",
                                 {component.id, component.prefix, component.version});
  }
  return true;
}

bool callBool(const std::string& selector, const std::vector<Value>& arguments) {
  if (!managerPresent()) return false;
  auto answer = ClassRegistry::shared().call(kLKLogManagerClass, selector, arguments);
  return answer && platform::boolOf(*answer).value_or(false);
}

void send(int64_t componentId, uint64_t flag, const char* file, const char* function, int line, const std::string& key,
          const std::vector<Value>& arguments) {
  if (!managerPresent() || !isLogFlagEnabled(componentId, flag)) return;
  std::string format = logBundle().localizedString(key, "", kLKLogTable);
  std::string message = formatLogText(format, arguments);
  Value args = Value::array();
  for (const auto& argument : arguments) args.push_back(argument);
  ClassRegistry::shared().call(
      kLKLogManagerClass, "log:flag:context:file:function:line:tag:format:args:component:",
      {true, flag, 0, file ? file : "", function ? function : "", line, nullptr, message, args, componentId});
}

}  // namespace

bool registerComponent(int64_t componentId, const std::string& prefixName, const std::string& version) {
  if (!managerPresent()) {
    std::lock_guard lock(stateMutex());
    pendingComponents().push_back({componentId, prefixName, version});
    return false;
  }
  return callBool("registerLKCommonComponent:withPrefixName:withComponentVersion:", {componentId, prefixName, version});
}

bool setComponentLogLevel(int64_t componentId, uint64_t levelMask) {
  return callBool("setLKCommonComponent:withLogLevel:", {componentId, levelMask});
}

bool isLogFlagEnabled(int64_t componentId, uint64_t flag) {
  return callBool("checkValidCommonLogLevel:withLogFlag:", {componentId, flag});
}

void logMessage(int64_t componentId, uint64_t flag, const char* file, const char* function, int line,
                const std::string& key, const std::vector<Value>& arguments) {
  send(componentId, flag, file, function, line, key, arguments);
}

void logTrace(int64_t componentId, uint64_t flag, const char* file, const char* function, int line,
              const std::string& key, const std::vector<Value>& arguments) {
  if (g_traceEnabled) send(componentId, flag, file, function, line, key, arguments);
}

bool traceEnabled() { return g_traceEnabled; }
void setTraceEnabled(bool enabled) { g_traceEnabled = enabled; }

platform::Bundle& logBundle() {
  std::lock_guard lock(stateMutex());
  auto& slot = bundleSlot();
  if (!slot) {
    auto& main = platform::Bundle::mainBundle();
    auto path = main.pathForResource(kLKLogTable, "bundle");
    slot = std::make_unique<platform::Bundle>(path ? *path : main.bundlePath());
  }
  return *slot;
}

void resetForTesting() {
  std::lock_guard lock(stateMutex());
  g_managerFound = false;
  pendingComponents().clear();
  bundleSlot().reset();
}

}  // namespace larkspur::LKLogBridge
