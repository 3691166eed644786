/*
 * Turns one stored row of the A/B report table into an item and judges whether it can be used.
 * Each numeric column that the row holds as a number overwrites the item's initial value, and the
 * entry is parsed from its JSON text.
 */
#include "analytics/remoteconfig/lk_remote_config_ab_report_strategy_item.h"

#include "analytics/common/lk_utils.h"

namespace larkspur {

using platform::Value;

LKRemoteConfigABReportStrategyItem LKRemoteConfigABReportStrategyItem::parseDic(const Value& row) {
  LKRemoteConfigABReportStrategyItem item;
  auto number = [&](const char* column, double& into) {
    if (auto value = platform::doubleOf(platform::memberOf(row, column))) into = *value;
  };
  number("getConfigTime", item.clientTs);
  number("identifier", item.identifier);
  number("lastFailTime", item.lastFailTime);
  number("lastFailTimeCount", item.lastFailTimeCount);
  number("lastSuccessTime", item.lastSuccessTime);
  number("reportInterval", item.reportInterval);
  // The count is kept in memory only; the store holds -1 for it.
  if (auto count = platform::doubleOf(platform::memberOf(row, "lastSuccessTimeCount"));
      count && *count >= 0 && *count < 1.8e19) {
    // A negative stored count, such as the -1 the store holds, or one beyond the uint64_t range,
    // leaves the count at 0.
    item.lastSuccessTimeCount = static_cast<uint64_t>(*count);
  }
  item.reportId = platform::stringAt(row, "reportId").value_or("");
  if (auto model = platform::stringAt(row, "model")) item.model = LKUtils::JSONValue(*model);
  return item;
}

bool LKRemoteConfigABReportStrategyItem::isValid() const {
  // A row without "model" text keeps a null model, so that row is never valid.
  return !reportId.empty() && lastSuccessTime >= 0 && reportInterval > 0 && model.is_object();
}

}  // namespace larkspur
