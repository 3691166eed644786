/*
 * Keeps the reporting state of each report id and turns it into a decision: skip, report as new,
 * or report again. items_ has no lock. publish copies every change to it into timings_, a snapshot
 * of the fields a decision needs, kept under timingMutex_. isQuiet reads only that snapshot, so
 * any thread can skip a read without queueing. Times are milliseconds since 1970, and intervals
 * are seconds.
 */
#include "analytics/remoteconfig/lk_remote_config_ab_report_strategy.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/clock.h"

namespace larkspur {

using platform::Value;

// Rows that do not parse into a valid item are dropped. When two rows share a report id, the later
// one stays. The empty publish rebuilds every timing.
void LKRemoteConfigABReportStrategy::getABRemoteConfig(const std::vector<Value>& rows) {
  items_.clear();
  for (const auto& row : rows) {
    auto item = LKRemoteConfigABReportStrategyItem::parseDic(row);
    if (item.isValid()) items_[item.reportId] = std::move(item);
  }
  publish();
}

LKRemoteConfigABReportStrategy::Timing LKRemoteConfigABReportStrategy::timingOf(
    const LKRemoteConfigABReportStrategyItem& item) {
  return {item.isValid(), item.reportStatus, item.lastSuccessTime, item.clientTs, item.reportInterval};
}

LKRemoteConfigABReportStrategy::Decision LKRemoteConfigABReportStrategy::decisionFor(const std::string& reportId,
                                                                                     const Timing* timing) {
  // A report on its way blocks every other report of the id, whatever its times.
  if (timing && timing->reportStatus == kLKABReportSending) return kSkip;
  if (!timing || !timing->valid) return kReportNew;
  // After a failed report the interval counts from that attempt, so a host that reads often
  // while offline sends (and keeps) one report per interval, not one per read.
  double last = timing->reportStatus == kLKABReportFailed ? std::max(timing->lastSuccessTime, timing->clientTs)
                                                          : timing->lastSuccessTime;
  // Example: a report failed at clientTs 950,000 ms with an interval of 60 s. At 1,000 s it is
  // skipped (50 s have passed); from 1,010 s on it is reported again.
  return checkRemoteConfigABReport(reportId, last, timing->reportInterval) ? kReportAgain : kSkip;
}

LKRemoteConfigABReportStrategy::Decision LKRemoteConfigABReportStrategy::checkRemoteConfigABReport(
    const std::string& reportId, double identifier, const Value& model) const {
  (void)identifier, (void)model;
  auto found = items_.find(reportId);
  // This decides from the items themselves rather than from the published snapshot.
  if (found == items_.end()) return decisionFor(reportId, nullptr);
  Timing timing = timingOf(found->second);
  return decisionFor(reportId, &timing);
}

bool LKRemoteConfigABReportStrategy::isQuiet(const std::string& reportId) const {
  std::lock_guard lock(timingMutex_);
  auto found = timings_.find(reportId);
  // An id with no published timing is never quiet, so its first read is always queued and decided
  // there.
  return found != timings_.end() && decisionFor(reportId, &found->second) == kSkip;
}

void LKRemoteConfigABReportStrategy::publish(const std::string& reportId) {
  std::lock_guard lock(timingMutex_);
  if (reportId.empty()) {
    timings_.clear();
    for (const auto& [id, item] : items_) timings_[id] = timingOf(item);
  } else if (auto found = items_.find(reportId); found != items_.end()) {
    timings_[reportId] = timingOf(found->second);
  }
}

bool LKRemoteConfigABReportStrategy::checkRemoteConfigABReport(const std::string& reportId, double lastReportTime,
                                                               double reportInterval) {
  // An empty id, a negative time or an interval of zero or less answers false, so the caller
  // skips.
  if (reportId.empty() || lastReportTime < 0 || reportInterval <= 0) return false;
  double now = platform::Clock::secondsSince1970();
  // lastReportTime is in milliseconds and now is in seconds. fabs makes a clock set backwards
  // count as time passed. A lastReportTime of 0 is due at once.
  return std::fabs(now - lastReportTime / 1000) >= reportInterval;
}

LKRemoteConfigABReportStrategyItem& LKRemoteConfigABReportStrategy::addRemoteConfigABReport(
    const std::string& reportId, double identifier, double lastSuccessTime, double clientTs, const Value& model) {
  LKRemoteConfigABReportStrategyItem item;
  item.reportId = reportId;
  item.identifier = identifier;
  item.lastSuccessTime = lastSuccessTime;
  item.clientTs = clientTs;
  item.model = model;
  item.reportStatus = kLKABReportAdded;
  // Replaces any earlier item under this id as a whole.
  auto& added = items_[reportId] = std::move(item);
  publish(reportId);
  return added;
}

void LKRemoteConfigABReportStrategy::updateGetRemoteConfigABReport(const std::string& reportId, double clientTs) {
  if (auto* found = item(reportId)) found->clientTs = clientTs;
  // publish still runs when no item exists, and then changes nothing.
  publish(reportId);
}

LKRemoteConfigABReportStrategyItem* LKRemoteConfigABReportStrategy::updateSuccessRemoteConfigABReport(
    const std::string& reportId, double lastSuccessTime) {
  auto* found = item(reportId);
  if (!found || !found->isValid()) return nullptr;
  found->lastSuccessTime = lastSuccessTime;
  // Counts the delivered reports of this item since it was added or loaded.
  found->lastSuccessTimeCount += 1;
  publish(reportId);
  return found;
}

void LKRemoteConfigABReportStrategy::updateRemoteConfigABReport(const std::string& reportId, int64_t reportStatus) {
  if (auto* found = item(reportId)) found->reportStatus = reportStatus;
  publish(reportId);
}

LKRemoteConfigABReportStrategyItem* LKRemoteConfigABReportStrategy::item(const std::string& reportId) {
  auto found = items_.find(reportId);
  // The pointer points into items_ and is not usable after getABRemoteConfig clears it.
  return found == items_.end() ? nullptr : &found->second;
}

}  // namespace larkspur
