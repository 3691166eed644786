#pragma once
// LKLogBridge: every message of the library goes through here to an optional outside log
// manager, the class "LKCommonLogManager" found by name in the class registry, looked up by the
// first call that needs it (a level, a check or a message): a host registers its manager before
// it starts the library (or says findManagerAgain after). Without it nothing is logged.
// Components registered before the lookup are registered then (the latest registration of
// each). A message is a log key whose text (logText) is formatted with its arguments and sent
// with the key as its tag. Callable from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/value.h"

namespace larkspur {

// Log flags (a bit mask) and the library's components.
inline constexpr uint64_t kLKLogFlagError = 1;
inline constexpr uint64_t kLKLogFlagWarning = 2;
inline constexpr uint64_t kLKLogFlagInfo = 4;
inline constexpr uint64_t kLKLogFlagDebug = 8;
inline constexpr uint64_t kLKLogFlagVerbose = 16;
inline constexpr uint64_t kLKLogLevelAll = UINT64_MAX;
inline constexpr int64_t kLKComponentCommon = 1;
inline constexpr int64_t kLKComponentAnalytics = 2;
inline constexpr const char* kLKSdkVersion = "7.1.0";
inline constexpr const char* kLKLogManagerClass = "LKCommonLogManager";
inline constexpr const char* kLKLogTable = "LKCommonLog";

namespace LKLogBridge {

bool registerComponent(int64_t componentId, const std::string& prefixName, const std::string& version);
bool setComponentLogLevel(int64_t componentId, uint64_t levelMask);
bool isLogFlagEnabled(int64_t componentId, uint64_t flag);

// Sends the text of `key` formatted with `arguments` when the manager is present and the flag
// is enabled for the component.
void logMessage(int64_t componentId, uint64_t flag, const char* file, const char* function, int line,
                const std::string& key, const std::vector<platform::Value>& arguments = {});
// The same, only while the trace switch is on, or, for an error, while a host waits for its
// records to leave (ErrorsWanted).
void logTrace(int64_t componentId, uint64_t flag, const char* file, const char* function, int line,
              const std::string& key, const std::vector<platform::Value>& arguments = {});

bool traceEnabled();
void setTraceEnabled(bool enabled);

// While one lives, traced errors (a failed upload, a refused envelope) are sent whatever the trace
// switch says, each key with the same arguments once: a host waiting for delivery learns why it
// does not come, without a line for every retry. Any thread; they may overlap.
class ErrorsWanted {
 public:
  ErrorsWanted();
  ~ErrorsWanted();
  ErrorsWanted(const ErrorsWanted&) = delete;
  ErrorsWanted& operator=(const ErrorsWanted&) = delete;
};

// The text of a log key: the "LKCommonLog" table of the log bundle in the user's language, else
// the library's own English table (resources/larkspur/LKCommonLog.bundle, built in), else the
// key itself.
std::string logText(const std::string& key);

// The bundle holding the "LKCommonLog" table: the main bundle's resource "LKCommonLog.bundle"
// when there is one, else the main bundle (chosen once per process).
platform::Bundle& logBundle();

// Looks the manager up again at the next call that needs it (a host registered or replaced its
// manager after the first lookup); the known components are registered with it then.
void findManagerAgain();

// Forgets the manager found, pending registrations and the log bundle (tests).
void resetForTesting();

}  // namespace LKLogBridge
}  // namespace larkspur

// Logs a key as component 1 with the caller's place.
#define LK_LOG(flag, key, ...)                                                                                 \
  ::larkspur::LKLogBridge::logMessage(::larkspur::kLKComponentCommon, flag, __FILE__, __func__, __LINE__, key, \
                                      {__VA_ARGS__})
#define LK_TRACE(flag, key, ...)                                                                             \
  ::larkspur::LKLogBridge::logTrace(::larkspur::kLKComponentCommon, flag, __FILE__, __func__, __LINE__, key, \
                                    {__VA_ARGS__})
