/*
 * Builds the stored JSON and the debug log line of an error record. Its class methods forward
 * every table call to the shared record store, and the ones that name a table pass the errors
 * table "__er".
 */
#include "analytics/engine/lk_an_error.h"

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/store/lk_ua_db.h"

namespace larkspur {

using platform::Value;

namespace {
constexpr const char* kErrorsTable = "__er";
LKUaDB& store() { return LKUaDB::sharedInstance(); }
}  // namespace

LKANError::LKANError() { type = "error"; }

Value LKANError::lkComEventDic() const {
  // The double ts is cast to integer milliseconds, and "error_source" is the fixed 1.
  return Value{{"context", context}, {"ts", static_cast<int64_t>(ts)}, {"error_source", 1}};
}

// When the dictionary cannot be turned into JSON text, "{}" is stored instead.
std::string LKANError::storedText() const { return LKUtils::JSONFragment(lkComEventDic()).value_or("{}"); }

void LKANError::outputLKLog() const {
  // Nothing is built or logged while logging is switched off in the configuration cache.
  if (!LKConfigureCache::sharedInstance().logEnabled()) return;
  LK_LOG(kLKLogFlagDebug, "analytics_init_debug6", "session_id=" + session_id + ", context=" + context);
}

void LKANError::insertTable(const std::string& sid, const std::string& context) {
  store().insertErrorToErTable(sid, context);
}
int64_t LKANError::rowCountInTable() { return store().rowCountInTable(kErrorsTable); }
Value LKANError::loadTable(const std::string& sid) { return store().loadErTable(sid); }
Value LKANError::loadTableWithVersion(const std::string& version) { return store().loadErTableWithVersion(version); }
Value LKANError::loadTableWithVersion(const std::string& version, const std::string& sid) {
  return store().loadErTableWithVersion(version, sid);
}
void LKANError::clearDataInTable(const std::string& sid) { store().clearDataInTable(kErrorsTable, sid); }
void LKANError::clearDataInTableWithVersion(const std::string& version) {
  store().clearDataInTableWithVersion(kErrorsTable, version);
}
void LKANError::clearDataInTableWithVersion(const std::string& version, const std::string& sid) {
  store().clearDataInTableWithVersion(kErrorsTable, version, sid);
}

}  // namespace larkspur
