/*
 * Implements the host hooks by forwarding lifecycle calls to the platform application and
 * main-loop control to the platform's main run loop. waitUntilRecorded and deliverEverything first
 * drain the main queue, then the library's work queue. deliverEverything then keeps polling the
 * stores and the outbox, asking for an upload at intervals, until nothing is pending or time runs
 * out. setLogHandler keeps the host's handler and per-component level masks in one process-wide
 * state. It registers a class under kLKLogManagerClass in the class registry, so the library's log
 * bridge, which looks the manager up by name, reaches the host's handler.
 */
#include "analytics/api/larkspur_host.h"

#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "analytics/common/lk_collection_hosts.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/store/lk_ua_db.h"
#include "analytics/store/lk_uc_db.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/no_destructor.h"
#include "platform/runtime/class_registry.h"
#include "platform/ui/application.h"

namespace larkspur::host {

void applicationDidBecomeActive() { platform::Application::shared().becomeActive(); }

void applicationWillResignActive() { platform::Application::shared().resignActive(); }

void applicationWillTerminate() { platform::Application::shared().terminate(); }

void runMainLoop() { platform::RunLoop::main().run(); }

void stopMainLoop() { platform::RunLoop::main().stop(); }

void startMainLoopThread() {
  // The caller blocks on this promise until the new thread is designated as main. A later
  // LKConfigure::initWithAppkey therefore finds the main queue already bound to a running thread.
  std::promise<void> designated;
  std::thread([&designated] {
    platform::DispatchQueue::designateMainThread();
    designated.set_value();
    platform::RunLoop::main().run();
  }).detach();
  // Waiting here keeps the promise, which is captured by reference, alive until the thread has set
  // it.
  designated.get_future().wait();
}

void waitUntilRecorded() {
  // Lifecycle and sign-in work passes through the main queue before it reaches the work queue.
  if (platform::DispatchQueue::isMainThread()) {
    // On the main thread a sync onto the main queue would wait on itself, so the loop is run until
    // idle instead.
    platform::RunLoop::main().runUntilIdle();
  } else {
    // An empty synchronous block returns only after everything queued on the main queue before it
    // has run.
    platform::DispatchQueue::main()->sync([] {});
  }
  // Main-queue work may hand work on to the work queue, so that queue is drained second.
  LKWorkDispatch::waitUntilIdle();
}

namespace {

// Waits for the work queue first so the counts below include every job already handed over. It
// then requires no envelope job running, no envelope file in the outbox or its "sessionstart"
// subfolder, and empty "__ct", "__et" and "__er" tables and sd table.
bool nothingWaits() {
  LKWorkDispatch::waitUntilIdle();
  auto& store = LKUaDB::sharedInstance();
  bool outboxEmpty = !LKEnvelopeBuild::sharedInstance().jobRunning() && LKFileUtility::envelopeFiles().empty() &&
                     LKFileUtility::envelopeFilesWithSubFolder("sessionstart").empty();
  return outboxEmpty && LKUcDB::sharedInstance().rowCountInTable("__ct") == 0 && store.rowCountInTable("__et") == 0 &&
         store.rowCountInTable("__er") == 0 && store.loadSdTable("").empty();
}

}  // namespace

bool deliverEverything(double seconds) {
  // Nothing could leave now: answer at once, and say why.
  auto hosts = LKCollectionHosts::current();
  if (hosts.primary.empty()) {
    LK_LOG(kLKLogFlagError, "common_deliver_error1");
    return false;
  }
  if (LKUtils::accessStatus() == 0) {
    LK_LOG(kLKLogFlagError, "common_deliver_error2", hosts.primary);
    return false;
  }
  // Uploads that fail while the host waits say why, once each.
  LKLogBridge::ErrorsWanted errorsWanted;
  bool onMainThread = platform::DispatchQueue::isMainThread();
  // nextAsk starts at 0, so the first poll that still finds work asks for an upload at once.
  double deadline = platform::Clock::monotonicSeconds() + seconds, nextAsk = 0;
  while (platform::Clock::monotonicSeconds() < deadline) {
    // On the main thread the loop itself must run so main-queue work progresses; other threads
    // just sleep the same 50 ms slice.
    if (onMainThread) {
      platform::RunLoop::main().runFor(0.05);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Each slice also blocks in nothingWaits until the work queue is idle. With seconds = 2 there
    // are therefore at most about 40 slices and up to four upload requests, at 0, 0.5, 1.0 and 1.5
    // s.
    if (nothingWaits()) return true;
    if (platform::Clock::monotonicSeconds() >= nextAsk) {
      // Asks for a collect upload tagged as coming from app activation, the same path that runs
      // when the application becomes active.
      LKWorkDispatch::sendEvent(platform::Value{{"lkIdleFrom", "lkAppActivate"}}, kLKTypeCollect, nullptr);
      nextAsk = platform::Clock::monotonicSeconds() + 0.5;
    }
  }
  LK_LOG(kLKLogFlagError, "common_deliver_error3", seconds);
  return false;
}

bool collectorConfigured() { return !LKCollectionHosts::current().primary.empty(); }

namespace {

// The host's handler behind the log manager the library looks up by name, with the level masks
// the library sets per component (every level until it says otherwise). Messages come from any
// thread and reach the handler one at a time.
struct LogHandlerState {
  std::mutex mutex;
  // Empty until setLogHandler; messages arriving while it is empty are dropped.
  std::function<void(const LogMessage&)> handler;
  // Component id to level mask; a component with no entry is treated as having every level on.
  std::map<int64_t, uint64_t> masks;
};

LogHandlerState& logState() {
  // NoDestructor keeps the mutex and handler alive through static destruction, so messages logged
  // while the process ends still find them.
  static platform::NoDestructor<LogHandlerState> state;
  return *state;
}

// The most severe bit wins: a flag carrying both the error and debug bits is named "error".
const char* levelName(uint64_t flag) {
  if (flag & kLKLogFlagError) return "error";
  if (flag & kLKLogFlagWarning) return "warning";
  if (flag & kLKLogFlagInfo) return "info";
  if (flag & kLKLogFlagDebug) return "debug";
  return "verbose";
}

std::string textAt(const std::vector<platform::Value>& arguments, size_t index) {
  // A missing argument or one that is not text gives an empty string.
  return index < arguments.size() ? platform::stringOf(arguments[index]).value_or("") : "";
}

platform::ClassRegistry::Methods logManagerMethods() {
  // A missing or non-integer argument counts as 0.
  auto integer = [](const std::vector<platform::Value>& a, size_t i) {
    return i < a.size() ? platform::integerOf(a[i]).value_or(0) : 0;
  };
  return {
      {"registerLKCommonComponent:withPrefixName:withComponentVersion:",
       [](const std::vector<platform::Value>&) { return platform::Value(true); }},
      {"setLKCommonComponent:withLogLevel:",
       [integer](const std::vector<platform::Value>& a) {
         auto& state = logState();
         std::lock_guard lock(state.mutex);
         // An unsigned JSON number is kept as a whole uint64 so masks above the int64 range
         // survive; anything else goes through the integer reader.
         state.masks[integer(a, 0)] =
             a.size() > 1 && a[1].is_number_unsigned() ? a[1].get<uint64_t>() : static_cast<uint64_t>(integer(a, 1));
         return platform::Value(true);
       }},
      {"checkValidCommonLogLevel:withLogFlag:",
       [integer](const std::vector<platform::Value>& a) {
         auto& state = logState();
         std::lock_guard lock(state.mutex);
         auto found = state.masks.find(integer(a, 0));
         // An unknown component answers with every level enabled.
         uint64_t mask = found == state.masks.end() ? kLKLogLevelAll : found->second;
         return platform::Value((mask & static_cast<uint64_t>(integer(a, 1))) != 0);
       }},
      {"log:flag:context:file:function:line:tag:format:args:component:",
       [integer](const std::vector<platform::Value>& a) {
         // Reads the flag from argument 1, the key from argument 6 (the tag slot) and the text
         // from argument 7 (the formatted message), matching the order the log bridge sends.
         LogMessage message{levelName(static_cast<uint64_t>(integer(a, 1))), textAt(a, 6), textAt(a, 7)};
         auto& state = logState();
         std::lock_guard lock(state.mutex);
         // The handler runs under the mutex, which serializes messages from all threads. A handler
         // that logged or set a handler would lock this non-recursive mutex again.
         if (state.handler) state.handler(message);
         return platform::Value();
       }},
  };
}

}  // namespace

void setLogHandler(std::function<void(const LogMessage&)> handler) {
  auto& state = logState();
  {
    std::lock_guard lock(state.mutex);
    state.handler = std::move(handler);
  }
  // Registering on every call, then making the bridge look the manager up again, lets a handler
  // set after the library has already started still receive messages.
  platform::ClassRegistry::shared().registerClass(kLKLogManagerClass, logManagerMethods());
  LKLogBridge::findManagerAgain();
}

void logToStandardError() {
  setLogHandler([](const LogMessage& message) {
    // Prints only the level and text; the key is not printed.
    std::fprintf(stderr, "larkspur %s: %s\n", message.level.c_str(), message.text.c_str());
  });
}

}  // namespace larkspur::host
