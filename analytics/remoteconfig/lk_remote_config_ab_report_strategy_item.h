#pragma once
// LKRemoteConfigABReportStrategyItem: what the exposure reporting remembers of one report id
// ("<configuration identifier>_<key>"): the entry, when its exposure was last reported
// successfully, the minimum time between two reports, and where its latest report stands.
// Used on the A/B report queue only.

#include <cstdint>
#include <string>

#include "platform/foundation/value.h"

namespace larkspur {

inline constexpr int64_t kLKABReportAdded = 3;
inline constexpr int64_t kLKABReportSending = 4;
inline constexpr int64_t kLKABReportSent = 5;
inline constexpr int64_t kLKABReportFailed = 6;

class LKRemoteConfigABReportStrategyItem {
 public:
  // An item from a row of "abConfigTable"; members the row lacks keep their initial values.
  static LKRemoteConfigABReportStrategyItem parseDic(const platform::Value& row);
  // A report id, a last success not before 1970, an interval above 0 and an entry.
  bool isValid() const;

  std::string reportId;
  double identifier = 0;
  platform::Value model;       // the entry's {"e", "g", "k", "v"}
  double lastSuccessTime = 0;  // ms since 1970; 0 before the first success
  uint64_t lastSuccessTimeCount = 0;
  double lastFailTime = 0, lastFailTimeCount = 0;  // kept as stored, not used
  double reportInterval = 60;                      // seconds
  double clientTs = 0;                             // ms since 1970 of the latest report attempt
  int64_t reportStatus = 0;                        // kLKABReportAdded ... kLKABReportFailed
};

}  // namespace larkspur
