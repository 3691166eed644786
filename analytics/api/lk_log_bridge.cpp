/*
 * Forwards the library's log calls to a log manager class found by name in the class registry. The
 * lookup result is cached on first use. Each message's text comes from a localized table in a
 * lazily loaded resource bundle, formatted with its arguments, and is sent only when the manager
 * says the component's level includes the flag. Trace messages pass the same way, but only while
 * tracing is on. resetForTesting forgets the cached lookup and bundle.
 */
#include "analytics/api/lk_log_bridge.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "analytics/api/lk_log_format.h"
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
// -1 not looked up yet, 0 absent, 1 present.
std::atomic<int> g_managerPresent{-1};
std::unique_ptr<platform::Bundle>& bundleSlot() {
  // Allocated on the heap and never freed, so the slot outlives static destruction for messages
  // logged at exit.
  static auto* slot = new std::unique_ptr<platform::Bundle>;
  return *slot;
}

bool managerPresent() {
  int present = g_managerPresent.load();
  // The first caller looks the class up; concurrent first callers may each look it up and store
  // the same answer.
  if (present < 0) {
    present = ClassRegistry::shared().classExists(kLKLogManagerClass) ? 1 : 0;
    g_managerPresent = present;
  }
  return present == 1;
}

bool callBool(const std::string& selector, const std::vector<Value>& arguments) {
  if (!managerPresent()) return false;
  auto answer = ClassRegistry::shared().call(kLKLogManagerClass, selector, arguments);
  // No manager, no answer or an answer that is not a boolean all count as false.
  return answer && platform::boolOf(*answer).value_or(false);
}

void send(int64_t componentId, uint64_t flag, const char* file, const char* function, int line,
          const std::string& key, const std::vector<Value>& arguments) {
  // The level check is itself a call to the manager, so the manager's masks decide what passes.
  if (!managerPresent() || !isLogFlagEnabled(componentId, flag)) return;
  // The key selects the format string from the log table.
  std::string format = logBundle().localizedString(key, "", kLKLogTable);
  std::string message = formatLogText(format, arguments);
  Value args = Value::array();
  for (const auto& argument : arguments) args.push_back(argument);
  // The argument order is what the manager's log selector expects: flag at 1, line at 5, a null
  // tag at 6, the formatted text at 7, the raw arguments at 8 and the component at 9.
  ClassRegistry::shared().call(kLKLogManagerClass, "log:flag:context:file:function:line:tag:format:args:component:",
                               {true, flag, 0, file ? file : "", function ? function : "", line, nullptr, message,
                                args, componentId});
}

}  // namespace

bool registerComponent(int64_t componentId, const std::string& prefixName, const std::string& version) {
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
    // Without the log-table resource, the main bundle's own path is used.
    slot = std::make_unique<platform::Bundle>(path ? *path : main.bundlePath());
  }
  return *slot;
}

void resetForTesting() {
  std::lock_guard lock(stateMutex());
  g_managerPresent = -1;
  bundleSlot().reset();
}

}  // namespace larkspur::LKLogBridge
