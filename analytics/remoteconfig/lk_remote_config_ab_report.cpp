/*
 * Decides and sends the exposure reports for experiment entries the host reads, and sends again
 * the reports kept from failed attempts. A read first checks the strategy's published timings
 * without queueing anything. Otherwise processConfigModel runs on the serial report queue: it
 * records the item in the strategy and the store, marks it as sending and posts a one-record list.
 * Every answer is moved back onto that queue. inFlight_ counts the requests whose completion has
 * not run yet, and waitUntilReported polls it. Failed records go to the store's kept list, and the
 * constructor queues sending them again.
 */
#include "analytics/remoteconfig/lk_remote_config_ab_report.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/remoteconfig/lk_remote_config.h"
#include "analytics/remoteconfig/lk_remote_config_net_work.h"
#include "analytics/remoteconfig/lk_remote_config_net_work_param.h"
#include "analytics/remoteconfig/lk_remote_config_store.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

// Raised before each request and lowered on the report queue only after its completion has run, so
// zero means every answer has been handled, its store writes included.
std::atomic<int> LKRemoteConfigABReport::inFlight_{0};

namespace {

// The report interval in seconds given to a new item; the strategy compares it with millisecond
// times divided by 1000.
constexpr double kNewItemInterval = 60;
// Kept reports are sent again in lists of at most this many.
constexpr size_t kMaxReportsPerRequest = 500;

// The identifier as a whole number, truncated; one too large for 64 bits is held at the limit.
int64_t wholeIdentifier(double identifier) {
  // NaN has no whole number and becomes 0, so reportIdOf makes "0_<key>" from it.
  if (std::isnan(identifier)) return 0;
  constexpr double kLimit = 9223372036854775807.0;  // rounds to 2^63
  // Casting a double at or beyond ±2^63 to int64_t is undefined, so such values are held at the
  // limits. Values inside truncate toward zero: 1234.9 becomes 1234 and -3.7 becomes -3.
  if (identifier >= kLimit) return std::numeric_limits<int64_t>::max();
  if (identifier <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(identifier);
}

// Each send reads the remote configuration settings' fetch timeout anew.
double reportTimeout() { return LKRemoteConfig::remoteConfig().configSettings().fetchTimeout(); }

}  // namespace

std::shared_ptr<platform::DispatchQueue> LKRemoteConfigABReport::getReportQueue() {
  // NoDestructor keeps the queue alive through static destruction, so work that runs late still
  // finds it.
  static platform::NoDestructor<std::shared_ptr<platform::DispatchQueue>> queue(
      platform::DispatchQueue::serial("LKRemoteConfigABReportQueue"));
  return *queue;
}

LKRemoteConfigABReport& LKRemoteConfigABReport::shareInstance() {
  static platform::NoDestructor<LKRemoteConfigABReport> instance;
  return *instance;
}

LKRemoteConfigABReport::LKRemoteConfigABReport() {
  // The stored items are loaded on the creating thread; reading and sending the kept reports is
  // queued, so creation does not wait for them.
  strategy_.getABRemoteConfig(LKRemoteConfigStore::shareInstance().getABRemoteConfig());
  getReportQueue()->async([this] { postFailedABRemoteConfig(); });
}

// Discards every item in memory and rebuilds the items, and their published timings, from the
// store's rows.
void LKRemoteConfigABReport::reloadStrategy() {
  strategy_.getABRemoteConfig(LKRemoteConfigStore::shareInstance().getABRemoteConfig());
}

std::string LKRemoteConfigABReport::reportIdOf(double identifier, const std::string& key) {
  return std::to_string(wholeIdentifier(identifier)) + "_" + key;
}

void LKRemoteConfigABReport::reportConfigModel(const LKRemoteConfigModel& model, double identifier) {
  if (model.type == 2) reportConfigModel(model, identifier, reportIdOf(identifier, model.k));
}

void LKRemoteConfigABReport::reportConfigModel(const LKRemoteConfigModel& model, double identifier,
                                               const std::string& reportId) {
  if (model.type != 2) return;
  // Most reads come within a report interval of the last report: they need no work queued.
  if (shareInstance().strategy_.isQuiet(reportId)) return;
  // The worker makes the report id again from the copied model rather than capturing reportId; the
  // two agree when reportId came from reportIdOf.
  getReportQueue()->async([model, identifier] { shareInstance().processConfigModel(model, identifier); });
}

void LKRemoteConfigABReport::processConfigModel(const LKRemoteConfigModel& model, double identifier) {
  std::string reportId = reportIdOf(identifier, model.k);
  Value dic = model.toDic();
  auto decision = strategy_.checkRemoteConfigABReport(reportId, identifier, dic);
  if (decision == LKRemoteConfigABReportStrategy::kSkip) return;
  auto& store = LKRemoteConfigStore::shareInstance();
  double now = static_cast<double>(LKUtils::UTCIntervalMS());
  if (decision == LKRemoteConfigABReportStrategy::kReportAgain) {
    strategy_.updateGetRemoteConfigABReport(reportId, now);
    // item cannot be null here, because kReportAgain is only returned for a valid item found under
    // this id. Only clientTs moves to now, and the saved row is rewritten.
    const auto* item = strategy_.item(reportId);
    store.saveABRemoteConfigWithModel(item->model, reportId, item->identifier, item->lastSuccessTime, item->clientTs,
                                      item->reportInterval);
  } else {
    // An invalid entry gets no item, so later reads of it are never quiet and are queued each
    // time.
    if (!model.isValid()) return;
    // lastSuccessTime 0 marks an item never delivered; clientTs is this attempt's time in
    // milliseconds.
    strategy_.addRemoteConfigABReport(reportId, identifier, 0, now, dic);
    store.saveABRemoteConfigWithModel(dic, reportId, identifier, 0, now, kNewItemInterval);
  }
  // Marking it as sending before the request makes every read of this id skip, in isQuiet and
  // here, until the answer changes the status.
  strategy_.updateRemoteConfigABReport(reportId, kLKABReportSending);

  auto& param = LKRemoteConfigNetWorkParam::sharedInstance();
  param.getNewestParam();
  Value facts = param.param();
  Value record{{"clientTs", static_cast<int64_t>(now)}, {"key", model.k}, {"value", model.v}};
  if (!model.e.is_null()) record["expId"] = model.e;
  if (!model.g.is_null()) record["groupId"] = model.g;
  // Only appkey and lkid are copied from the network parameters, and only when present.
  for (const char* fact : {"appkey", "lkid"}) {
    if (facts.contains(fact)) record[fact] = facts[fact];
  }
  send(Value::array({record}), [this, reportId, record](bool delivered, const std::string& error) {
    if (!delivered) {
      // The failed status makes the next decision count the interval from this attempt's clientTs.
      // The record itself is kept under reportId for the next process.
      strategy_.updateRemoteConfigABReport(reportId, kLKABReportFailed);
      LK_LOG(kLKLogFlagWarning,
             "LKRemoteConfigABReport: the report %@ failed (%@); it is kept and sent again at the next start", reportId,
             error);
      if (auto json = LKUtils::JSONFragment(record)) {
        LKRemoteConfigStore::shareInstance().saveFailedABRemoteConfigWithReportJson(*json, reportId);
      }
      return;
    }
    strategy_.updateRemoteConfigABReport(reportId, kLKABReportSent);
    // Null when no valid item has this id any more, and then nothing is stored.
    if (auto* done =
            strategy_.updateSuccessRemoteConfigABReport(reportId, static_cast<double>(LKUtils::UTCIntervalMS()))) {
      LKRemoteConfigStore::shareInstance().saveABRemoteConfigWithModel(
          done->model, reportId, done->identifier, done->lastSuccessTime, done->clientTs, done->reportInterval);
    }
  });
}

void LKRemoteConfigABReport::postFailedABRemoteConfig() {
  auto& store = LKRemoteConfigStore::shareInstance();
  Value reports = Value::array();
  std::vector<int64_t> sent, unreadable;
  // The completion captures a copy of this batch's row ids, so clearing sent afterwards does not
  // change which rows it deletes. On failure the rows stay for the next start.
  auto sendBatch = [&] {
    if (reports.empty()) return;
    send(reports, [sent](bool delivered, const std::string& error) {
      if (!delivered) {
        LK_LOG(kLKLogFlagWarning, "LKRemoteConfigABReport: the kept reports were not sent again (%@); they stay",
               error);
        return;
      }
      LKRemoteConfigStore::shareInstance().deleteFailedABRemoteConfig(sent);
    });
    reports = Value::array();
    sent.clear();
  };
  for (const auto& kept : store.getFailedABRemoteConfig()) {
    Value record = LKUtils::JSONValue(kept.reportJson);
    if (!record.is_object()) {
      unreadable.push_back(kept.rowId);
      continue;
    }
    reports.push_back(std::move(record));
    sent.push_back(kept.rowId);
    // For example, 1,200 readable rows go out as three requests of 500, 500 and 200 records.
    if (reports.size() == kMaxReportsPerRequest) sendBatch();
  }
  sendBatch();
  // Rows whose JSON is not an object are deleted at once, whether or not the sends succeed.
  if (!unreadable.empty()) {
    LK_LOG(kLKLogFlagWarning, "LKRemoteConfigABReport: %d kept reports are not readable and are deleted",
           static_cast<int64_t>(unreadable.size()));
    store.deleteFailedABRemoteConfig(unreadable);
  }
}

void LKRemoteConfigABReport::send(const Value& reports,
                                  std::function<void(bool delivered, const std::string& error)> done) {
  ++inFlight_;
  LKRemoteConfigNetWork::reportWithParam(
      reports, reportTimeout(),
      [done = std::move(done)](int64_t status, const Value&, const std::optional<std::string>& error) {
        // The answer arrives on the request's thread; the reporting's state lives on the queue.
        getReportQueue()->async([done, delivered = status == 1, reason = error.value_or("")] {
          done(delivered, reason);
          --inFlight_;
        });
      });
}

bool LKRemoteConfigABReport::waitUntilReported(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto queue = getReportQueue();
  while (true) {
    // The empty sync block returns only after everything queued before it has run. Called on the
    // report queue itself, it would wait forever.
    queue->sync([] {});
    if (inFlight_ == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Polls every 5 ms, because an answer still on the network has not reached the queue yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace larkspur
