#pragma once
// LKANTerminate: the record of a session's end, with the pages seen and the host's location.
// Its class methods reach the session table "__sd" of the record store.

#include <cstdint>
#include <string>

#include "analytics/engine/lk_com_event.h"

namespace larkspur {

class LKANTerminate : public LKComEvent {
 public:
  explicit LKANTerminate(double duration = 0);

  bool hasGPSInfo() const { return latitude != 0 && longitude != 0 && gps_time > 0; }
  void outputLKLog() const override;

  double duration = 0;  // milliseconds
  platform::Value pageViews = platform::Value::array();
  double latitude = 0;
  double longitude = 0;
  int64_t gps_time = 0;

  // ---- the session table ----
  static int64_t rowCountInTable(const std::string& sid);
  static void clearDataInTable(const std::string& sid);
  static void clearAllSdDataInTable();
  static void clearDataInTableWithVersion(const std::string& version);
  static void clearDataInTableWithVersion(const std::string& version, const std::string& sid);
  static void insertSessionTable(const std::string& sid, const std::string& startTime);
  static void insertSessionEndTable(const std::string& sid, const std::string& endTime);
  static void insertPageTable(const std::string& sid, const std::string& page);
  static platform::Value loadTable(const std::string& sid);
  static platform::Value loadTableWithVersion(const std::string& version);
  static platform::Value loadTableWithVersion(const std::string& version, const std::string& sid);
  // Adds finished pages to the session's page list: automatic ones as {"page_name", "duration",
  // "ts"}, manual ones as [name, duration, begin].
  static void addPage(const std::string& sid, const platform::Value& pages, bool autoPage);
};

}  // namespace larkspur
