// Crashes (the engine's part): a crash file becomes an error record of the session it ended, that
// session is closed at the time of the crash, and the host's crash callback runs, once.

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/engine/larkspur_uncaught_exception_handler.h"
#include "analytics/engine/lk_an_error.h"
#include "analytics/engine/lk_an_terminate.h"
#include "analytics/engine/statly_app.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/engine/statly_session.h"
#include "analytics/store/lk_ua_db.h"

namespace fs = std::filesystem;

namespace larkspur {

using platform::Value;

namespace {

Value factsOf(const platform::CrashReport& report) {
  Value facts = Value::object();
  for (const char* key : {"image_name", "image_base_address", "slide_address", "binary_uuid", "cpu_arch"}) {
    auto found = report.fields.find(key);
    facts[key] = found == report.fields.end() ? std::string() : found->second;
  }
  return facts;
}

std::string field(const platform::CrashReport& report, const std::string& key) {
  auto found = report.fields.find(key);
  return found == report.fields.end() ? std::string() : found->second;
}

}  // namespace

void StatlyInternal::recordCrashReport(const platform::CrashReport& report) {
  std::lock_guard lock(sqlLock_);
  std::string sessionId = field(report, "session");
  if (sessionId.empty()) sessionId = sessionID();
  double crashTime =
      report.timeMs > 0 ? static_cast<double>(report.timeMs) : static_cast<double>(LKUtils::UTCIntervalMS());
  // A crash is recorded when crash reporting was on at the time (and no other crash module
  // took it); either way its session ends and the callback runs.
  if (field(report, "record") != "0" && !StatlyApp::errorCatchPresent()) {
    Value facts = factsOf(report);
    if (platform::stringOf(facts["binary_uuid"]).value_or("").empty()) {
      // The record still goes, with the facts it has: a crash without them is still a crash.
      LK_LOG(kLKLogFlagError, "analytics_init_error39");
    }
    auto record = std::make_shared<LKANError>();
    record->session_id = sessionId;
    record->ts = crashTime;
    record->context =
        LarkspurUncaughtExceptionHandler::context(LarkspurUncaughtExceptionHandler::crashText(report), facts);
    LKANError::insertTable(sessionId, record->storedText());
    record->outputLKLog();
  }
  // The session it ended, if its start was stored and it is still open.
  auto& store = LKUaDB::sharedInstance();
  if (store.rowSdCountInTable("__sd", sessionId) > 0 && store.loadSdTable(sessionId).empty()) {
    LKANTerminate::insertSessionEndTable(sessionId, std::to_string(static_cast<int64_t>(crashTime)));
  }
}

void StatlyInternal::collectEarlierCrashes() {
  LK_ASSERT_ON_WORK_QUEUE();
  for (const auto& file : LarkspurUncaughtExceptionHandler::pendingCrashFiles()) {
    if (auto report = platform::readCrashFile(file)) {
      LK_LOG(kLKLogFlagInfo, "analytics_crash_info1", file.filename().string());
      recordCrashReport(*report);
      std::error_code ignored;
      fs::remove(file, ignored);
      if (auto callback = cbBlock()) callback();
    }
  }
}

void StatlyInternal::uncaughtException(const std::string& reason) {
  (void)reason;  // the crash file holds it, with the stack
  // On the crashing thread, where the process is about to end: never wait for another thread.
  // When the engine is busy elsewhere the crash file stays, and the next start records it.
  std::unique_lock lock(sqlLock_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  fs::path file = LarkspurUncaughtExceptionHandler::ownCrashFile();
  auto report = platform::readCrashFile(file);
  if (!report) return;
  auto& session = StatlySession::sharedInstance();
  session.setAppCrashed();
  // With the crash flag set, the running session ends here and everything in memory is saved.
  session.appInactivate(nullptr);
  saveAndCleanCache();
  recordCrashReport(*report);
  std::error_code ignored;
  fs::remove(file, ignored);
  if (auto callback = cbBlock()) callback();
}

}  // namespace larkspur
