#pragma once
// LKANError: an error record (a crash). Its context is the crash text with the facts of the
// executable image; it is stored at once in the errors table "__er" of the record store as
// {"context", "ts", "error_source": 1} under its session, and leaves with the next report.

#include <cstdint>
#include <string>

#include "analytics/engine/lk_com_event.h"
#include "platform/foundation/value.h"

namespace larkspur {

class LKANError : public LKComEvent {
 public:
  LKANError();  // type "error"

  platform::Value lkComEventDic() const override;
  void outputLKLog() const override;

  std::string context;

  // The stored form of the record: {"context", "ts" (integer milliseconds), "error_source": 1}.
  std::string storedText() const;

  // ---- the errors table ----
  static void insertTable(const std::string& sid, const std::string& context);
  static int64_t rowCountInTable();
  static platform::Value loadTable(const std::string& sid);
  static platform::Value loadTableWithVersion(const std::string& version);
  static platform::Value loadTableWithVersion(const std::string& version, const std::string& sid);
  static void clearDataInTable(const std::string& sid);
  static void clearDataInTableWithVersion(const std::string& version);
  static void clearDataInTableWithVersion(const std::string& version, const std::string& sid);
};

}  // namespace larkspur
