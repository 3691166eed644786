#pragma once
// LKRemoteConfigABReport: reports to the A/B log ("/ablog") that the host read a value of an
// experiment: at most once per report interval (60 s) per configuration and key, never while a
// report of it is on its way. A report that fails (no answer, or no 2xx answer) is kept, one per
// report id, and tried again once the interval has passed since it; the kept reports are sent
// again when the reporting starts in the next process, and only those sent are then deleted.
//
// Threads: reportConfigModel() from any thread only queues the work; everything else runs on
// the serial A/B report queue ("LKRemoteConfigABReportQueue").

#include <atomic>
#include <memory>
#include <string>

#include "analytics/remoteconfig/lk_remote_config_ab_report_strategy.h"
#include "analytics/remoteconfig/lk_remote_config_model.h"
#include "platform/dispatch/dispatch_queue.h"

namespace larkspur {

class LKRemoteConfigABReport {
 public:
  // Created once; creation loads the strategy and queues the sending of the kept reports.
  static LKRemoteConfigABReport& shareInstance();
  static std::shared_ptr<platform::DispatchQueue> getReportQueue();

  // Queues the decision for an entry that was read; only experiment entries (type 2) count.
  static void reportConfigModel(const LKRemoteConfigModel& model, double identifier);
  // The same with the report id already made (reportIdOf(identifier, model.k)).
  static void reportConfigModel(const LKRemoteConfigModel& model, double identifier, const std::string& reportId);
  // "<identifier as a whole number>_<key>" ("1234_color" for 1234.9 and "color").
  static std::string reportIdOf(double identifier, const std::string& key);
  // Waits until the work queued so far is done and every report sent meanwhile was answered or
  // failed; false when `seconds` passed first. Never call it from the A/B report queue.
  static bool waitUntilReported(double seconds);

  // On the queue: the decision for one read and, when it says so, the report.
  void processConfigModel(const LKRemoteConfigModel& model, double identifier);
  // On the queue: sends the kept reports in one list.
  void postFailedABRemoteConfig();
  // On the queue: forgets the items and loads them again from the store.
  void reloadStrategy();

  LKRemoteConfigABReportStrategy& reportStrategy() { return strategy_; }

  LKRemoteConfigABReport();

 private:
  void send(const platform::Value& reports, std::function<void(bool delivered, const std::string& error)> done);

  LKRemoteConfigABReportStrategy strategy_;
  static std::atomic<int> inFlight_;
};

}  // namespace larkspur
