#pragma once
// LKRemoteConfigABReportStrategy: which exposures are reported. One item per report id, loaded
// from "abConfigTable" when the reporting starts; an exposure is reported when its id is new,
// and again once the report interval has passed since its last successful report (or, when its
// latest report failed, since that attempt), never while one of its reports is on its way.
//
// Threads: used on the A/B report queue only, except isQuiet(), which any thread may ask; it
// reads a copy of each item's timing that the queue keeps current, so that the many reads of a
// value that is not to be reported again queue no work at all.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "analytics/remoteconfig/lk_remote_config_ab_report_strategy_item.h"
#include "platform/foundation/value.h"

namespace larkspur {

class LKRemoteConfigABReportStrategy {
 public:
  enum Decision : int64_t { kReportNew = 0, kReportAgain = 1, kSkip = 2 };

  // Loads the items from stored rows; rows that are not valid items are left out.
  void getABRemoteConfig(const std::vector<platform::Value>& rows);
  Decision checkRemoteConfigABReport(const std::string& reportId, double identifier,
                                     const platform::Value& model) const;
  // Whether `reportInterval` seconds have passed since `lastReportTime` (ms since 1970).
  static bool checkRemoteConfigABReport(const std::string& reportId, double lastReportTime, double reportInterval);

  LKRemoteConfigABReportStrategyItem& addRemoteConfigABReport(const std::string& reportId, double identifier,
                                                              double lastSuccessTime, double clientTs,
                                                              const platform::Value& model);
  void updateGetRemoteConfigABReport(const std::string& reportId, double clientTs);
  // Records a success at `lastSuccessTime`; the item, or nothing when there is no valid one.
  LKRemoteConfigABReportStrategyItem* updateSuccessRemoteConfigABReport(const std::string& reportId,
                                                                        double lastSuccessTime);
  void updateRemoteConfigABReport(const std::string& reportId, int64_t reportStatus);

  // Any thread: whether an exposure of `reportId` would be skipped now, as far as the items'
  // latest timings tell; false when it may have to be reported (the queue then decides).
  bool isQuiet(const std::string& reportId) const;

  LKRemoteConfigABReportStrategyItem* item(const std::string& reportId);
  const std::map<std::string, LKRemoteConfigABReportStrategyItem>& reportStrategyDic() const { return items_; }

 private:
  // What a decision needs to know of an item.
  struct Timing {
    bool valid = false;
    int64_t reportStatus = 0;
    double lastSuccessTime = 0, clientTs = 0, reportInterval = 0;
  };
  static Timing timingOf(const LKRemoteConfigABReportStrategyItem& item);
  static Decision decisionFor(const std::string& reportId, const Timing* timing);
  // Copies the timing of `reportId` (all of them when empty) for isQuiet().
  void publish(const std::string& reportId = "");

  std::map<std::string, LKRemoteConfigABReportStrategyItem> items_;
  mutable std::mutex timingMutex_;  // timings_
  std::unordered_map<std::string, Timing> timings_;
};

}  // namespace larkspur
