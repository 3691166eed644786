#pragma once
// LKComPackage: shapes stored records into the analytics package, {"header": {...}, "content":
// {"analytics": {...}}}, the JSON an envelope carries. Records come as the store loads them
// (texts, with JSON texts inside); a piece whose JSON does not parse is left out. Also the
// previous application version and its date, which the header reports.

#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace larkspur {

class LKComPackage {
 public:
  // Nothing when the analytics body stays empty (then no envelope should be written).
  static std::optional<platform::Value> packageWithErrors(
      const platform::Value& errors, const platform::Value& events, const platform::Value& sessions,
      const platform::Value& threePartiesData, const platform::Value& profileData, const platform::Value& gameData,
      const platform::Value& abExperimentData, const platform::Value& extHeadersData,
      const platform::Value& sessionStarts);
  // A header alone: {"header": ..., "content": {"analytics": {}}}.
  static platform::Value packageMetadataWithExtHeadersData(const platform::Value& extHeadersData);

  static std::optional<platform::Value> buildErrors(const platform::Value& errors);
  // {"ekv": [...], "gkv": [...]}, each present when it has entries.
  static platform::Value buildEvents(const platform::Value& events);
  static platform::Value buildSessions(const platform::Value& sessions);
  static std::optional<platform::Value> buildSessionStarts(const platform::Value& sessionStarts);
  static platform::Value buildHeaders();

  static std::string preVersionString();
  static std::string preVersionDateString();
  static std::optional<std::string> preVersionStringInImprint();
  static std::optional<std::string> preVersionDateStringInImprint();
  static std::string preVersionStringInLocal();
  static void setPreVersionStringInLocal(const std::string& version);
  static std::string preVersionDateStringInLocal();
  static void setPreVersionDateStringInLocal(const std::string& date);
  // Today as "yyyy-MM-dd" in local time (calendar year).
  static std::string generateNewPreVersionDate();
};

}  // namespace larkspur
