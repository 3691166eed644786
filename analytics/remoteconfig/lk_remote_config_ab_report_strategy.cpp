#include "analytics/remoteconfig/lk_remote_config_ab_report_strategy.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/clock.h"

namespace larkspur {

using platform::Value;

void LKRemoteConfigABReportStrategy::getABRemoteConfig(const std::vector<Value>& rows) {
  items_.clear();
  for (const auto& row : rows) {
    auto item = LKRemoteConfigABReportStrategyItem::parseDic(row);
    if (item.isValid()) items_[item.reportId] = std::move(item);
  }
}

LKRemoteConfigABReportStrategy::Decision LKRemoteConfigABReportStrategy::checkRemoteConfigABReport(
    const std::string& reportId, double identifier, const Value& model) const {
  (void)identifier, (void)model;
  auto found = items_.find(reportId);
  if (found != items_.end() && found->second.reportStatus == kLKABReportSending) return kSkip;
  if (found == items_.end() || !found->second.isValid()) return kReportNew;
  const auto& item = found->second;
  // After a failed report the interval counts from that attempt, so a host that reads often
  // while offline sends (and keeps) one report per interval, not one per read.
  double last =
      item.reportStatus == kLKABReportFailed ? std::max(item.lastSuccessTime, item.clientTs) : item.lastSuccessTime;
  return checkRemoteConfigABReport(reportId, last, item.reportInterval) ? kReportAgain : kSkip;
}

bool LKRemoteConfigABReportStrategy::checkRemoteConfigABReport(const std::string& reportId, double lastReportTime,
                                                               double reportInterval) {
  if (reportId.empty() || lastReportTime < 0 || reportInterval <= 0) return false;
  double now = platform::Clock::secondsSince1970();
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
  return items_[reportId] = std::move(item);
}

void LKRemoteConfigABReportStrategy::updateGetRemoteConfigABReport(const std::string& reportId, double clientTs) {
  if (auto* found = item(reportId)) found->clientTs = clientTs;
}

LKRemoteConfigABReportStrategyItem* LKRemoteConfigABReportStrategy::updateSuccessRemoteConfigABReport(
    const std::string& reportId, double lastSuccessTime) {
  auto* found = item(reportId);
  if (!found || !found->isValid()) return nullptr;
  found->lastSuccessTime = lastSuccessTime;
  found->lastSuccessTimeCount += 1;
  return found;
}

void LKRemoteConfigABReportStrategy::updateRemoteConfigABReport(const std::string& reportId, int64_t reportStatus) {
  if (auto* found = item(reportId)) found->reportStatus = reportStatus;
}

LKRemoteConfigABReportStrategyItem* LKRemoteConfigABReportStrategy::item(const std::string& reportId) {
  auto found = items_.find(reportId);
  return found == items_.end() ? nullptr : &found->second;
}

}  // namespace larkspur
