#include "analytics/common/lk_log_bridge.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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
// The manager is looked up once per process, by the first call that needs it (a level, a check or
// a message), so a host that registers its manager before it starts the library is found.
// Registrations asked for before then are remembered, the latest of each component, and made at
// the lookup.
std::atomic<bool> g_lookedUp{false};
std::atomic<bool> g_managerFound{false};
struct Component {
  std::string prefix;
  std::string version;
};
std::map<int64_t, Component>& pendingComponents() {
  static platform::NoDestructor<std::map<int64_t, Component>> pending;
  return *pending;
}
std::unique_ptr<platform::Bundle>& bundleSlot() {
  static platform::NoDestructor<std::unique_ptr<platform::Bundle>> slot;
  return *slot;
}

bool managerPresent() {
  if (g_lookedUp) return g_managerFound;
  std::map<int64_t, Component> pending;
  {
    std::lock_guard lock(stateMutex());
    if (g_lookedUp) return g_managerFound;
    g_managerFound = ClassRegistry::shared().classExists(kLKLogManagerClass);
    g_lookedUp = true;
    pending.swap(pendingComponents());
  }
  if (!g_managerFound) return false;
  for (const auto& [id, component] : pending) {
    ClassRegistry::shared().call(kLKLogManagerClass, "registerLKCommonComponent:withPrefixName:withComponentVersion:",
                                 {id, component.prefix, component.version});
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
  // A registration finds a manager that already exists, but never settles its absence: the host
  // may still register one before the first message.
  if (!g_lookedUp && !ClassRegistry::shared().classExists(kLKLogManagerClass)) {
    std::lock_guard lock(stateMutex());
    if (!g_lookedUp) {
      pendingComponents()[componentId] = {prefixName, version};
      return false;
    }
  }
  if (!managerPresent()) return false;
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
  g_lookedUp = false;
  g_managerFound = false;
  pendingComponents().clear();
  bundleSlot().reset();
}

}  // namespace larkspur::LKLogBridge
