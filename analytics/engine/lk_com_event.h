#pragma once
// The event records: LKComBaseEvent (id and creation time), LKComEvent (session, process,
// type, attributes, label), LKComCountEvent (ordinary and timed events: duration and primary
// key) and LKComCalculationEvent (events carrying a count). A record is built and validated on
// the caller's thread, then handed to the work queue, where only the engine touches it.
// LKComEvent's class methods reach the events table "__et" of the record store.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/transport/lk_dispatch_event.h"
#include "platform/foundation/value.h"

namespace larkspur {

class LKComBaseEvent : public LKDispatchRecord {
 public:
  LKComBaseEvent();  // ts = now

  std::string event_id;
  double ts = 0;  // milliseconds since 1970
};

class LKComEvent : public LKComBaseEvent {
 public:
  LKComEvent();  // the engine's current session, the process name, type "ekv"

  // The JSON object stored for the record: "id", the label under the event id, the attributes,
  // "ts", "pn", "ds" and what a subclass adds.
  virtual platform::Value lkComEventDic() const;
  // Debug output of the record when logging is switched on; the base classes log nothing.
  virtual void outputLKLog() const {}

  std::string session_id;
  int32_t hws = 0;
  int32_t sws = 0;
  std::string pn;
  std::string type = "ekv";
  platform::Value values = platform::Value::object();
  std::string label;

  // ---- the events table ----
  // Writes each record's JSON under its session, id and type.
  static void addEvent(const std::vector<std::shared_ptr<LKComEvent>>& events);
  // Answers whether the row was written.
  static bool insertTable(const std::string& sid, const std::string& eventId, const std::string& event,
                          const std::string& type);
  static int64_t rowCountInTable();
  static platform::Value loadTable(const std::string& sid);
  static platform::Value loadTableWithVersion(const std::string& version);
  static platform::Value loadTableWithVersion(const std::string& version, const std::string& sid);
  static void clearDataInTable(const std::string& sid);
  static void clearDataInTableWithVersion(const std::string& version);
  static void clearDataInTableWithVersion(const std::string& version, const std::string& sid);
};

// Records written to the store go back to the recording threads to be freed there. A record is
// made on the host's thread; freed on the work queue, each of its blocks would take the lock of
// the host thread's allocator arena from the work queue while the host allocates its next one.
class LKRecordReturn {
 public:
  // Work queue: the records it is done with.
  static void giveBack(std::vector<std::shared_ptr<LKComEvent>>& records);
  // A recording thread, before it makes a record: frees what came back, unless another thread
  // is at it (it never waits).
  static void freeReturned();
};

class LKComCountEvent : public LKComEvent {
 public:
  platform::Value lkComEventDic() const override;
  void outputLKLog() const override;

  // du = now - ts.
  void updateDu();
  // du = the end record's ts - ts when the end is a count event with a positive ts; else updateDu.
  void updateDuWithEndEvent(const LKComEvent& end);

  int32_t du = 0;  // milliseconds
  std::string key;
};

class LKComCalculationEvent : public LKComEvent {
 public:
  platform::Value lkComEventDic() const override;
  void outputLKLog() const override;

  std::string ct;  // the count as decimal text
};

}  // namespace larkspur
