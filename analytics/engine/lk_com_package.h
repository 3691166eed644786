#pragma once
// LKComPackage: shapes stored records into the analytics package, {"header": {...}, "content":
// {"analytics": {...}}}, the JSON an envelope carries. Records come as the store loads them
// (texts, with JSON texts inside); a piece whose JSON does not parse is left out. Also the
// previous application version and its date, which the header reports.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace larkspur {

// Stored records parsed once, in store order. Each kind keeps one entry per stored row, so that
// a report can take the first rows of each and know which stored rows it took.
struct LKComPackageRows {
  struct Row {
    std::optional<platform::Value> value;  // nothing when the stored JSON does not parse
    std::string session;                   // events: the session they are grouped under
    std::string kind;                      // events: "ekv" or "gkv"; other kinds are left out
  };
  std::vector<Row> errors, events, sessions;
};

class LKComPackage {
 public:
  // Nothing when the analytics body stays empty (then no envelope should be written).
  static std::optional<platform::Value> packageWithErrors(
      const platform::Value& errors, const platform::Value& events, const platform::Value& sessions,
      const platform::Value& threePartiesData, const platform::Value& profileData, const platform::Value& gameData,
      const platform::Value& abExperimentData, const platform::Value& extHeadersData,
      const platform::Value& sessionStarts);
  // The same package from rows parsed before. `header` is the package's header when it was made
  // before (buildHeaders with the extra headers merged), else it is made here.
  static std::optional<platform::Value> packageWithRows(
      LKComPackageRows rows, std::optional<platform::Value> header, const platform::Value& threePartiesData,
      const platform::Value& profileData, const platform::Value& gameData, const platform::Value& abExperimentData,
      const platform::Value& extHeadersData, const platform::Value& sessionStarts);
  static LKComPackageRows parseRows(const platform::Value& errors, const platform::Value& events,
                                    const platform::Value& sessions);
  // The members packageWithRows puts after the rows of a non-empty body (without session starts):
  // the outside parties' data, then profile, game and experiment data.
  static platform::Value bodyExtras(const platform::Value& threePartiesData, const platform::Value& profileData,
                                    const platform::Value& gameData, const platform::Value& abExperimentData);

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

// The length of a package's JSON text (as LKUtils::JSONFragment writes it) while rows are added,
// found without serialising the package: each row's text is measured once, and the brackets,
// commas and keys around the rows are counted. For packages without session starts.
class LKComPackageLength {
 public:
  // `header`: the package's header; `extras`: bodyExtras of the same data.
  LKComPackageLength(const platform::Value& header, const platform::Value& extras);

  enum class Table { kSessions, kErrors, kEvents };
  // The length of one row's own text; 0 for a row left out of the package.
  static size_t rowLength(Table table, const LKComPackageRows::Row& row);
  // The package's length with the row added, and adding it.
  size_t lengthWith(Table table, const LKComPackageRows::Row& row, size_t rowLength) const;
  void add(Table table, const LKComPackageRows::Row& row, size_t rowLength);
  // 0 while the package would be nothing (no rows in the body and no outside parties' data).
  size_t length() const;

 private:
  struct List {
    size_t count = 0, sum = 0;
  };
  struct Groups {  // "ekv" or "gkv": [{"session": [rows...]}, ...]
    size_t groups = 0, sum = 0;
  };
  struct Totals {
    List errors, sessions;
    Groups ekv, gkv;
  };
  void apply(Totals& totals, Table table, const LKComPackageRows::Row& row, size_t rowLength) const;
  size_t lengthOf(const Totals& totals) const;
  size_t quotedLength(const std::string& text) const;

  size_t headerLength_ = 0;  // 0: no header
  size_t extrasLength_ = 0;  // the extras' members with their commas, without the braces
  size_t extrasCount_ = 0;
  bool extrasMakeABody_ = false;  // the outside parties' data alone makes a body
  Totals totals_;
  std::map<std::string, size_t> ekvSessions_, gkvSessions_;  // rows per session so far
};

}  // namespace larkspur
