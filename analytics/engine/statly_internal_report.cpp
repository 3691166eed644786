// The report side of StatlyInternal: the analytics body of an envelope within its byte budget,
// the upload decision, and removing what was sent.

#include <algorithm>
#include <array>
#include <cassert>
#include <iterator>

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
constexpr double kEnvelopeMargin = 0.9;  // what a body may fill of the envelope's limit, by its ratio
constexpr int kEnvelopeAttempts = 4;     // bodies made in one go when envelopes come out too large

// The store's ids of `count` rows from `from` on.
std::vector<int64_t> rowIds(const Value& rows, size_t from, size_t count) {
  std::vector<int64_t> ids;
  ids.reserve(count);
  for (size_t i = from; i < from + count && i < rows.size(); ++i) {
    auto text = platform::stringAt(rows[i], "rowid").value_or("");
    try {
      ids.push_back(std::stoll(text));
    } catch (const std::exception&) {
    }
  }
  return ids;
}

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
  // that grew while the network was away leaves in several envelopes instead of never. Each row
  // is parsed and measured once; the package's length is summed as rows are added.
  using Table = LKComPackageLength::Table;
  LKComPackageRows rows = LKComPackage::parseRows(errors, events, sessions);
  Value header = LKComPackage::buildHeaders();
  Value extras = LKComPackage::bodyExtras(threeParties, profile, Value(), experiment);
  struct Entry {
    Table table;
    size_t index;
    size_t length;
  };
  std::vector<Entry> order;
  order.reserve(rows.sessions.size() + rows.errors.size() + rows.events.size());
  for (auto [table, list] : {std::pair{Table::kSessions, &rows.sessions}, std::pair{Table::kErrors, &rows.errors},
                             std::pair{Table::kEvents, &rows.events}}) {
    for (size_t i = 0; i < list->size(); ++i)
      order.push_back({table, i, LKComPackageLength::rowLength(table, (*list)[i])});
  }
  auto rowOf = [&](const Entry& entry) -> LKComPackageRows::Row& {
    return entry.table == Table::kSessions ? rows.sessions[entry.index]
           : entry.table == Table::kErrors ? rows.errors[entry.index]
                                           : rows.events[entry.index];
  };
  LKComPackageLength whole(header, extras);
  for (const auto& entry : order) whole.add(entry.table, rowOf(entry), entry.length);

  // The rows sent are order[first, first + taken): the ones before are single rows too large for
  // any body, dropped on the way.
  size_t first = 0, taken = order.size();
  LKComPackageLength fitted(header, extras);
  if (whole.length() > static_cast<size_t>(budget)) {
    taken = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      const Entry& entry = order[i];
      size_t length = fitted.lengthWith(entry.table, rowOf(entry), entry.length);
      if (length > static_cast<size_t>(budget) && taken == 0 && budgetDivisor_ == 1) {
        // One row that does not fit a whole body on its own can never be sent: it goes, so that
        // nothing recorded after it waits behind it for ever.
        const char* table = entry.table == Table::kSessions ? "__sd" : entry.table == Table::kErrors ? "__er" : "__et";
        const Value& stored = entry.table == Table::kSessions ? sessions
                              : entry.table == Table::kErrors ? errors
                                                              : events;
        LK_LOG(kLKLogFlagWarning, "analytics_init_warn32", table, static_cast<int64_t>(length), budget);
        LKUaDB::sharedInstance().clearRowsInTable(table, rowIds(stored, entry.index, 1));
        first = i + 1;
        continue;
      }
      // A smaller budget than a whole body still takes one row.
      if (length > static_cast<size_t>(budget) && taken > 0) break;
      fitted.add(entry.table, rowOf(entry), entry.length);
      ++taken;
      if (length > static_cast<size_t>(budget)) break;
    }
  }
  const LKComPackageLength& sent = taken == order.size() ? whole : fitted;

  // The rows taken, table by table: a run [from, to) of each.
  std::array<std::pair<size_t, size_t>, 3> runs{};  // sessions, errors, events
  for (auto& run : runs) run = {0, 0};
  bool any[3] = {false, false, false};
  for (size_t i = first; i < first + taken; ++i) {
    auto t = static_cast<size_t>(order[i].table);
    if (!any[t]) runs[t].first = order[i].index;
    any[t] = true;
    runs[t].second = order[i].index + 1;
  }
  LKComPackageRows chosen;
  auto move = [](std::vector<LKComPackageRows::Row>& from, std::pair<size_t, size_t> run) {
    return std::vector<LKComPackageRows::Row>(
        std::make_move_iterator(from.begin() + static_cast<ptrdiff_t>(run.first)),
        std::make_move_iterator(from.begin() + static_cast<ptrdiff_t>(run.second)));
  };
  chosen.sessions = move(rows.sessions, runs[0]);
  chosen.errors = move(rows.errors, runs[1]);
  chosen.events = move(rows.events, runs[2]);
  auto package = LKComPackage::packageWithRows(std::move(chosen), std::move(header), threeParties, profile, Value(),
                                               experiment, Value(), Value());
  assert(!package || LKUtils::JSONFragment(*package).value_or("").size() == sent.length());
  (void)sent;
  if (taken < order.size() - first && package) {
    (*package)["header"]["eof"] = static_cast<int64_t>(whole.length());
    LK_LOG(kLKLogFlagInfo, "analytics_init_info14");
  }
  reported_ = {rowIds(events, runs[2].first, runs[2].second - runs[2].first),
               rowIds(errors, runs[1].first, runs[1].second - runs[1].first),
               rowIds(sessions, runs[0].first, runs[0].second - runs[0].first)};
  return package;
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
  auto body = buildBodySegForBegoniaWithVersion(LKHelper::appVersionString(), "", reportBudget(maxSize));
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
  return buildBodySegForBegoniaWithVersion(version, "", reportBudget(LKEnvelopeBuild::sharedInstance().maxDataSpace()));
}

int64_t StatlyInternal::reportBudget(int64_t maxSize) const {
  int64_t budget = maxSize / budgetDivisor_;
  if (envelopeRatio_ > 0) {
    auto fitting = static_cast<int64_t>(static_cast<double>(kLKMaxEnvelopeBytes) / envelopeRatio_ * kEnvelopeMargin);
    budget = std::min(budget, std::max<int64_t>(fitting, 1));
  }
  return budget;
}

bool StatlyInternal::learnEnvelopeRatio(bool tooLarge) {
  auto sizes = LKEnvelopeBuild::sharedInstance().lastBuildSizes();
  if (sizes.json == 0 || sizes.envelope == 0) return false;
  // Once known, the ratio follows what the bodies are made of; before, only a refusal teaches it.
  if (tooLarge || envelopeRatio_ > 0) {
    envelopeRatio_ = static_cast<double>(sizes.envelope) / static_cast<double>(sizes.json);
  }
  return tooLarge;
}

void StatlyInternal::deleteReportedRows(const std::string& version) {
  (void)version;
  LKUaDB::sharedInstance().clearRowsInTables(
      {{"__et", reported_.events}, {"__er", reported_.errors}, {"__sd", reported_.sessions}});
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
    // An envelope too large: the next body is fitted to the envelope's limit by the ratio just
    // seen; without one, it takes half as much, so it never loops.
    bool tooLarge = platform::integerOf(platform::memberOf(result, "exception")) ==
                    static_cast<int>(LKEnvelopeError::kEnvelopeTooLarge);
    if (exceptionIsSize(result) && !learnEnvelopeRatio(tooLarge)) {
      budgetDivisor_ = std::min(budgetDivisor_ * 2, kLargestBudgetDivisor);
    }
    reported_ = {};
    return;
  }
  // Only an envelope that was written (or parked) carried the rows; an empty answer did not.
  if (!result.is_object() || result.empty()) return;
  learnEnvelopeRatio(false);
  budgetDivisor_ = 1;
  deleteReportedRows(version);
}

void StatlyInternal::buildDataForBegonia() {
  auto& builder = LKEnvelopeBuild::sharedInstance();
  if (!builder.isReadyBuild() || !LKConfigureCache::sharedInstance().appkey() || !zeroStateEnded()) return;
  // An envelope too large is refused before it is written; the body is then made again at once,
  // fitted by what the refusal taught, so the rows leave in this round.
  for (int attempt = 0; attempt < kEnvelopeAttempts; ++attempt) {
    Value report = setupReportData(builder.maxDataSpace());
    if (!report.is_object() || !report.contains("content")) return;
    bool several = reported_.count() > 1;
    Value result =
        builder.buildEnvelopeWithExtHeader(platform::memberOf(report, "header"), std::move(report["content"]));
    removeCacheData(result);
    if (!several || platform::integerOf(platform::memberOf(result, "exception")) !=
                        static_cast<int>(LKEnvelopeError::kEnvelopeTooLarge)) {
      return;
    }
  }
}

}  // namespace larkspur
