#include "analytics/common/lk_log_bridge.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "analytics/common/lk_log_format.h"
#include "platform/foundation/json.h"
#include "platform/foundation/no_destructor.h"
#include "platform/runtime/class_registry.h"

namespace larkspur {

// resources/larkspur/LKCommonLog.bundle/strings/en/LKCommonLog.json, built into the library
// (cmake/EmbedText.cmake), so a host without any bundle still logs sentences.
extern const char* const kLKBuiltInLogTexts;

namespace LKLogBridge {
namespace {

using platform::ClassRegistry;
using platform::Value;

std::mutex& stateMutex() {
  static std::mutex mutex;
  return mutex;
}
std::atomic<bool> g_traceEnabled{false};
// The manager is looked up by the first call that needs it (a level, a check or a message), so a
// host that registers its manager before it starts the library is found, and again after
// findManagerAgain. Registrations are remembered, the latest of each component, and made with
// the manager each lookup finds.
std::atomic<bool> g_lookedUp{false};
std::atomic<bool> g_managerFound{false};
struct Component {
  std::string prefix;
  std::string version;
};
// How many ErrorsWanted live, and the traced errors (key and arguments) sent since the first of
// them began.
std::atomic<int> g_errorsWanted{0};
std::set<std::string>& errorsSent() {
  static platform::NoDestructor<std::set<std::string>> sent;
  return *sent;
}
bool firstTimeWanted(const std::string& key, const std::vector<Value>& arguments) {
  std::string message = key;
  for (const auto& argument : arguments) message += "\n" + describeValue(argument);
  std::lock_guard lock(stateMutex());
  return errorsSent().insert(std::move(message)).second;
}
std::map<int64_t, Component>& knownComponents() {
  static platform::NoDestructor<std::map<int64_t, Component>> known;
  return *known;
}

const Value& builtInTexts() {
  static const platform::NoDestructor<Value> texts([] {
    auto parsed = platform::parseJson(kLKBuiltInLogTexts);
    return parsed && parsed->is_object() ? std::move(*parsed) : Value::object();
  });
  return *texts;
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
    pending = knownComponents();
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
  std::string message = formatLogText(logText(key), arguments);
  Value args = Value::array();
  for (const auto& argument : arguments) args.push_back(argument);
  // The tag carries the key: the manager shows the sentence, and may still tell messages apart
  // by a name that does not change with the language or the wording.
  ClassRegistry::shared().call(
      kLKLogManagerClass, "log:flag:context:file:function:line:tag:format:args:component:",
      {true, flag, 0, file ? file : "", function ? function : "", line, key, message, args, componentId});
}

}  // namespace

bool registerComponent(int64_t componentId, const std::string& prefixName, const std::string& version) {
  {
    std::lock_guard lock(stateMutex());
    knownComponents()[componentId] = {prefixName, version};
  }
  // A registration finds a manager that already exists, but never settles its absence: the host
  // may still register one before the first message.
  if (!g_lookedUp) {
    if (!ClassRegistry::shared().classExists(kLKLogManagerClass)) return false;
    return managerPresent();  // the lookup registers every known component, this one included
  }
  if (!g_managerFound) return false;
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
  if (g_traceEnabled) {
    send(componentId, flag, file, function, line, key, arguments);
  } else if ((flag & kLKLogFlagError) && g_errorsWanted > 0 && firstTimeWanted(key, arguments)) {
    send(componentId, flag, file, function, line, key, arguments);
  }
}

ErrorsWanted::ErrorsWanted() {
  std::lock_guard lock(stateMutex());
  if (g_errorsWanted++ == 0) errorsSent().clear();
}

ErrorsWanted::~ErrorsWanted() { --g_errorsWanted; }

bool traceEnabled() { return g_traceEnabled; }
void setTraceEnabled(bool enabled) { g_traceEnabled = enabled; }

std::string logText(const std::string& key) {
  auto builtIn = platform::stringAt(builtInTexts(), key);
  return logBundle().localizedString(key, builtIn.value_or(""), kLKLogTable);
}

void findManagerAgain() {
  std::lock_guard lock(stateMutex());
  g_lookedUp = false;
  g_managerFound = false;
}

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
  knownComponents().clear();
  bundleSlot().reset();
}

}  // namespace LKLogBridge
}  // namespace larkspur
