// The report side of StatlyInternal: the analytics body of an envelope within its byte budget,
// the upload decision, and removing what was sent.

#include <algorithm>

#include "analytics/common/lk_config_manager.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_work_queue.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/device/lk_helper.h"
#include "analytics/engine/lk_com_package.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/engine/statly_session.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/store/lk_ua_db.h"
#include "analytics/transport/lk_work_dispatch.h"

namespace larkspur {

using platform::Value;

namespace {

constexpr int64_t kSmallestOwnBudget = 512000;  // below it the engine asks for an envelope of its own
constexpr int64_t kLargestBudgetDivisor = 64;

std::vector<int64_t> rowIds(const Value& rows, size_t count) {
  std::vector<int64_t> ids;
  for (size_t i = 0; i < count && i < rows.size(); ++i) {
    auto text = platform::stringAt(rows[i], "rowid").value_or("");
    try {
      ids.push_back(std::stoll(text));
    } catch (const std::exception&) {
    }
  }
  return ids;
}

Value firstRows(const Value& rows, size_t count) {
  Value kept = Value::array();
  for (size_t i = 0; i < count && i < rows.size(); ++i) kept.push_back(rows[i]);
  return kept;
}

size_t jsonLength(const Value& value) { return LKUtils::JSONFragment(value).value_or("").size(); }

bool exceptionIsSize(const Value& result) {
  auto code = platform::integerOf(platform::memberOf(result, "exception"));
  return code && (*code == static_cast<int>(LKEnvelopeError::kPayloadTooLarge) ||
                  *code == static_cast<int>(LKEnvelopeError::kEnvelopeTooLarge));
}

}  // namespace

Value StatlyInternal::profileData() {
  auto puid = platform::stringOf(LKConfigureCache::objectWithKey("LKProfilePUID"));
  if (!puid || puid->empty()) return Value::object();
  std::string provider = platform::stringOf(LKConfigureCache::objectWithKey("LKProfileProvider")).value_or("");
  if (provider.empty()) {
    LK_LOG(kLKLogFlagWarning, "analytics_init_warn1");
    provider = "_adhoc";
  }
  return Value{{"active_user", Value{{"provider", provider}, {"puid", *puid}}}};
}

void StatlyInternal::removeSessions() {
  terminates_.clear();
  LKANTerminate::clearAllSdDataInTable();
}

void StatlyInternal::buildDummySession() {
  auto now = static_cast<double>(LKUtils::UTCIntervalMS());
  auto record = std::make_shared<LKANTerminate>(60000);
  record->session_id = sessionID();
  LKANTerminate::insertSessionTable(sessionID(), std::to_string(static_cast<int64_t>(now)));
  LKANTerminate::insertSessionEndTable(sessionID(), std::to_string(static_cast<int64_t>(now + 60000)));
  terminates_.push_back(record);
}

void StatlyInternal::clearEventAndErrorTables() {
  events_.clear();
  ekv_.clear();
  errors_.clear();
  LKComEvent::clearDataInTable("");
  LKUaDB::sharedInstance().clearDataInTable("__er", "");
}

std::optional<Value> StatlyInternal::buildBodySegForBegoniaWithVersion(const std::string& version,
                                                                       const std::string& sid, int64_t budget) {
  reported_ = {};
  int32_t defcon = LKEnvelopeBuild::sharedInstance().defcon();
  if (defcon >= 1 && defcon <= 3) clearEventAndErrorTables();
  if (defcon == 2 || defcon == 3) removeSessions();
  if (defcon == 2) buildDummySession();
  if (defcon == 3) return LKComPackage::packageMetadataWithExtHeadersData(Value());

  auto& store = LKUaDB::sharedInstance();
  Value errors = defcon == 0 ? store.loadErTableWithVersion(version, sid) : Value::array();
  Value events = defcon == 0 ? LKComEvent::loadTableWithVersion(version, sid) : Value::array();
  Value sessions = LKANTerminate::loadTableWithVersion(version, sid);
  Value location = LKConfigureCache::memoryCacheObjectWithKey("amaploc");
  Value threeParties = location.is_object() && !location.empty() && LKConfigManager::isValidField("inner_lbs")
                           ? location
                           : Value::object();
  Value profile = defcon == 0 ? profileData() : Value::object();
  Value experiment = Value::object();
  Value groups = LKConfigureCache::objectWithKey("lkExperimentGroupInfo");
  if (groups.is_object() && !groups.empty() && !LKEnvelopeBuild::isIntegratedTestModel()) {
    experiment = Value{{"group_info", groups}};
  }

  // Rows are taken oldest first, sessions before errors before events, as many as fit: a store
  // that grew while the network was away leaves in several envelopes instead of never.
  size_t total = sessions.size() + errors.size() + events.size();
  size_t take = total;
  std::optional<size_t> wholeLength;  // the size of the body that did not fit, for "eof"
  std::optional<Value> package;
  for (int attempt = 0; attempt < 64; ++attempt) {
    size_t sessionCount = std::min(take, sessions.size());
    size_t errorCount = std::min(take - sessionCount, errors.size());
    size_t eventCount = take - sessionCount - errorCount;
    package = LKComPackage::packageWithErrors(firstRows(errors, errorCount), firstRows(events, eventCount),
                                              firstRows(sessions, sessionCount), threeParties, profile, Value(),
                                              experiment, Value(), Value());
    size_t length = package ? jsonLength(*package) : 0;
    if (!wholeLength) wholeLength = length;
    if (take == 1 && length > static_cast<size_t>(budget) && budgetDivisor_ == 1) {
      // One row that does not fit a whole body on its own can never be sent: it goes, so that
      // nothing recorded after it waits behind it for ever.
      Value& rows = sessionCount ? sessions : errorCount ? errors : events;
      const char* table = sessionCount ? "__sd" : errorCount ? "__er" : "__et";
      LK_LOG(kLKLogFlagWarning, "analytics_init_warn32", table, static_cast<int64_t>(length), budget);
      LKUaDB::sharedInstance().clearRowsInTable(table, rowIds(rows, 1));
      rows.erase(rows.begin());
      take = total = sessions.size() + errors.size() + events.size();
      continue;
    }
    if (length <= static_cast<size_t>(budget) || take <= 1) {
      if (take < total && package) {
        (*package)["header"]["eof"] = static_cast<int64_t>(*wholeLength);
        LK_LOG(kLKLogFlagInfo, "analytics_init_info14");
      }
      reported_ = {rowIds(events, eventCount), rowIds(errors, errorCount), rowIds(sessions, sessionCount)};
      return package;
    }
    // Shrink in proportion to the overshoot, and always by at least one row.
    size_t next = static_cast<size_t>(static_cast<double>(take) * static_cast<double>(budget) /
                                      static_cast<double>(length) * 0.95);
    take = std::max<size_t>(1, std::min(next, take - 1));
  }
  return std::nullopt;
}

Value StatlyInternal::setupReportData(int64_t maxSize) {
  LK_ASSERT_ON_WORK_QUEUE();
  std::lock_guard lock(sqlLock_);
  if (!LKConfigureCache::sharedInstance().appkey() || !uappSessionBegin_) return Value::object();
  if (maxSize < kSmallestOwnBudget) {
    LKWorkDispatch::sendEvent(Value(), kLKTypeComponentReport, this);
    return Value();
  }
  loadCacheFromTempContainer();
  writeEvents();
  auto body = buildBodySegForBegoniaWithVersion(LKHelper::appVersionString(), "", maxSize / budgetDivisor_);
  if (!body) return Value::object();
  LK_LOG(kLKLogFlagDebug, "analytics_init_debug2", platform::memberOf(*body, "header"));
  return *body;
}

std::optional<Value> StatlyInternal::ForceBuildReportData() {
  return ForceBuildReportDataWithVersion(LKHelper::appVersionString());
}

std::optional<Value> StatlyInternal::ForceBuildReportDataWithVersion(const std::string& version) {
  std::lock_guard lock(sqlLock_);
  auto& manager = LKComReportPolicyManager::sharedInstance();
  if (manager.storedReportPolicyType() == kLKPolicyDefcon) {
    auto policy = manager.curReportPolicy();
    if (policy && !policy->doShouldCommitJobwithContext(Value())) return std::nullopt;
  }
  writeEvents();
  return buildBodySegForBegoniaWithVersion(version, "",
                                           LKEnvelopeBuild::sharedInstance().maxDataSpace() / budgetDivisor_);
}

void StatlyInternal::deleteReportedRows(const std::string& version) {
  (void)version;
  auto& store = LKUaDB::sharedInstance();
  store.clearRowsInTable("__et", reported_.events);
  store.clearRowsInTable("__er", reported_.errors);
  store.clearRowsInTable("__sd", reported_.sessions);
  reported_ = {};
}

void StatlyInternal::removeCacheData(const Value& result) {
  LK_ASSERT_ON_WORK_QUEUE();
  removeCacheData(result, LKHelper::appVersionString());
}

void StatlyInternal::removeCacheData(const Value& result, const std::string& version) {
  LK_ASSERT_ON_WORK_QUEUE();
  std::lock_guard lock(sqlLock_);
  if (result.contains("exception")) {
    LK_LOG(kLKLogFlagError, "analytics_init_error38", platform::memberOf(result, "exception"));
    if (exceptionIsSize(result) && reported_.count() == 1) {
      // One row whose envelope alone is too large: it can never leave, so it goes, and nothing
      // waits behind it.
      LK_LOG(kLKLogFlagWarning, "analytics_init_warn33", platform::memberOf(result, "exception"));
      deleteReportedRows(version);
      budgetDivisor_ = 1;
      return;
    }
    // Too large even after trimming: the next body takes half as much, so it never loops.
    if (exceptionIsSize(result)) budgetDivisor_ = std::min(budgetDivisor_ * 2, kLargestBudgetDivisor);
    reported_ = {};
    return;
  }
  // Only an envelope that was written (or parked) carried the rows; an empty answer did not.
  if (!result.is_object() || result.empty()) return;
  budgetDivisor_ = 1;
  deleteReportedRows(version);
}

void StatlyInternal::buildDataForBegonia() {
  auto& builder = LKEnvelopeBuild::sharedInstance();
  if (!builder.isReadyBuild() || !LKConfigureCache::sharedInstance().appkey() || !zeroStateEnded()) return;
  Value report = setupReportData(builder.maxDataSpace());
  if (!report.is_object() || !report.contains("content")) return;
  Value result = builder.buildEnvelopeWithExtHeader(platform::memberOf(report, "header"), std::move(report["content"]));
  removeCacheData(result);
}

}  // namespace larkspur
