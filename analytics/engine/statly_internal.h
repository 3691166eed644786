#pragma once
// StatlyInternal: the analytics engine, one per process and the analytics data component of the
// work dispatcher. Every recording call arrives as a dispatch event on the work queue; the engine
// keeps the running process's records in memory, writes them to the record store in batches of
// ten, answers the report policy, and assembles the analytics part of an envelope.
//
// Threads: dispatch events run on the work queue. At termination or after a crash the session
// ends on the calling thread (stopSessionNow). One lock, the engine's sqlLock, guards every
// in-memory container, so the two never meet. Records the store cannot take yet (a full disk, a
// store deleted under the engine) stay in memory until a later write succeeds.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/common/lk_work_queue.h"
#include "analytics/engine/lk_an_terminate.h"
#include "analytics/engine/lk_com_event.h"
#include "analytics/engine/lk_event_limit.h"
#include "analytics/transport/lk_com_report_policy.h"
#include "analytics/transport/lk_log_data_protocol.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/foundation/value.h"
#include "platform/runtime/crash_hooks.h"

namespace larkspur {

// Engine dispatch types not named elsewhere.
inline constexpr LKDispatchType kLKTypeAutoPageEnd{263};
inline constexpr LKDispatchType kLKTypeReachability{274};
inline constexpr LKDispatchType kLKTypeAutoPageBegin{513};
inline constexpr LKDispatchType kLKTypeKeyedEvent{260};      // the container of ended keyed events
inline constexpr LKDispatchType kLKTypeCollectCrashes{521};  // at start: crashes of earlier runs

class StatlyInternal : public LKLogDataProtocol, public LKComReportPolicyProtocol, public LKZeroSessionStartSource {
 public:
  // Made on first use with a fresh session identifier.
  static StatlyInternal& sharedInstance();

  // Any thread.
  std::string sessionID() const;
  void setSessionID(std::string sessionID);
  std::function<void()> cbBlock() const;
  void setCbBlock(std::function<void()> block);
  int64_t state() const;
  static void setErrorSupportInfo(const platform::Value& info);

  // Whether the server's event filter drops an event id or a page name.
  static bool isFiterEventID(const std::string& eventId);
  static bool isFiterPageName(const std::string& pageName);

  // First-launch event ids -> 0 (not seen yet) or 1 (seen); work queue only.
  platform::Value& track_list() {
    LK_ASSERT_ON_WORK_QUEUE();
    return track_list_;
  }

  // ---- data component (work queue) ----
  void workEvent(const LKDispatchEvent& event) override;
  bool shoudleSetupReportDataWithContext(const platform::Value& context) override;
  platform::Value setupReportData(int64_t maxSize) override;
  void removeCacheData(const platform::Value& result) override;
  void removeCacheData(const platform::Value& result, const std::string& version);

  // ---- the policy's delegate ----
  bool additionalConditionFromDelegateWithReportPolicyType(int64_t type, const platform::Value& context) override;
  bool appInBackGround() const override;

  // ---- sessions ----
  // Ends a session on the calling thread at termination or after a crash, so that its end is
  // written before the process goes: {"duration", "sessionId", "startTime"}.
  void stopSessionNow(const platform::Value& stop);
  // At termination, on the terminating thread: waits for the work queue to handle everything
  // already handed to it (at most kTerminationDrainSeconds; not at all on the work queue
  // itself), then ends `stop`'s session, if one still ran, and saves what is in memory.
  static constexpr double kTerminationDrainSeconds = 5;
  void saveAtTermination(const std::optional<platform::Value>& stop);
  // The session-start payload of the zero state, parked until the zero envelope is acknowledged.
  void doMakeSessionStartEnvelopeForZero(const platform::Value& header, const std::string& version, int32_t defcon,
                                         bool isProFile) override;

  // ---- crashes (statly_internal_crash.cpp) ----
  // Work queue: each crash an earlier run left behind becomes its error record, the session it
  // ended is closed at the time of the crash, and the crash callback runs; then its file goes.
  void collectEarlierCrashes();
  // On a thread dying of an uncaught exception: records the crash, ends the running session and
  // saves what is in memory at once, when the engine is free; it never waits for another thread.
  void uncaughtException(const std::string& reason);

  // ---- report bodies and storage ----
  bool hasJob();
  void beginPerformJob(int64_t context);
  std::optional<platform::Value> ForceBuildReportData();
  std::optional<platform::Value> ForceBuildReportDataWithVersion(const std::string& version);
  void saveAndCleanCache();
  void flushMemoryEventsIntoDB();
  platform::Value eventAttribute(LKComEvent& record);
  // How many records wait in memory (tests and tools).
  size_t recordsInMemory() const;
  // Events wait in memory for a batch of ten, but never longer than this: a host killed a
  // moment later loses nothing it recorded before.
  static constexpr double kMemoryBoundSeconds = 1;

  // The 8-hour event limit: YES when one more event may be recorded now (counted).
  bool checkEventLimit();

 private:
  StatlyInternal();
  using Records = std::vector<std::shared_ptr<LKComEvent>>;
  using BeginTimes = std::map<std::string, std::deque<std::shared_ptr<LKComCountEvent>>>;

  // One crash file's record and session end (crash reporting and the module switch permitting).
  void recordCrashReport(const platform::CrashReport& report);

  // Event intake and timed events.
  void intake(const std::shared_ptr<LKComEvent>& record);
  Records& arrayWithEventType(LKDispatchType type);
  void addEvent(const std::shared_ptr<LKComEvent>& record, Records& container);
  void stamp(LKComEvent& record);
  void eventBegin(const std::shared_ptr<LKComCountEvent>& record, BeginTimes& begun, bool keyed);
  void eventEnd(const std::shared_ptr<LKComCountEvent>& record, BeginTimes& begun, bool keyed);
  void loadCacheFromTempContainer();
  // Writes the waiting events in one transaction; they stay in memory when that fails.
  void writeEvents();

  // Preset properties.
  void registerPresets(const platform::Value& properties);
  void unregisterPreset(const std::string& key);
  void clearPresets();

  // Sessions, pages, sign-in (statly_internal_session.cpp).
  struct SessionSpan {
    std::string sessionId;
    double start, duration;
    // When the session ended; `fallback` for a stop that did not say when the session began.
    double endOr(double fallback) const { return start > 0 ? start + duration : fallback; }
  };
  // The session a stop (or a cut) ends, and when it began and lasted.
  SessionSpan spanOfStop(const platform::Value& stop);
  void sessionStart(const platform::Value& object);
  void sessionStop(const platform::Value& stop);
  void activationDuringSession();
  void stopSession(const std::string& sessionId, double startTime, double duration);
  // Ends the automatic page still open at `now` (milliseconds), as a session stops.
  void doPairCurAutoPage(double now);
  void handleVersionChange(bool& changed);
  void sessionStartForBegonia(const platform::Value& header, const std::string& version, bool isProFile, bool isMake);
  void doSessionStartForBegonia(const platform::Value& header, const std::string& version, int32_t defcon,
                                bool isProFile);
  void doCreateSessionStartForBegonia(const platform::Value& header, const std::string& version);
  std::optional<platform::Value> sessionStartPackage(const platform::Value& header, const std::string& version,
                                                     int32_t defcon, bool isProFile, bool gated);
  void doMakeSessionStartEnvelopeForBegonia(const platform::Value& header, const std::string& version, int32_t defcon,
                                            bool isProFile);
  void buildActivateSessionForBegonia();
  void signIn(const platform::Value& object);
  void signOff(const platform::Value& object);
  void cutSessionForProfile(const platform::Value& object, const std::function<void()>& betweenSessions);
  void pageView(const platform::Value& object);
  // Page times are those of the host's calls, not of the moment the work queue takes them.
  void pageBegin(const std::string& name, double now);
  void pageEnd(const std::string& name, double now);
  void autoPageBegin(const std::string& name, double now);
  void autoPageEnd(const std::string& name, double now);
  void reachabilityRegained(const platform::Value& object);

  // Report bodies (statly_internal_report.cpp). A body holds as many stored rows as fit its
  // budget, oldest first; the rows it holds are remembered, and removed only once an envelope
  // carrying them was written.
  std::optional<platform::Value> buildBodySegForBegoniaWithVersion(const std::string& version, const std::string& sid,
                                                                   int64_t budget);
  platform::Value profileData();
  void buildDataForBegonia();
  void removeSessions();
  void buildDummySession();
  void clearEventAndErrorTables();
  void deleteReportedRows(const std::string& version);

  // The running session's identifier has a lock of its own: every new record reads it on the
  // caller's thread, and must not wait while the engine works under sqlLock_.
  mutable std::mutex sessionMutex_;
  std::string sessionID_;
  mutable std::recursive_mutex sqlLock_;  // every container below
  std::function<void()> cbBlock_;
  Records events_, ekv_, errors_, tmpContainer_;
  std::vector<std::shared_ptr<LKANTerminate>> terminates_;
  BeginTimes eventBeginTimes_, ekvBeginTimes_;
  platform::Value pageItems_ = platform::Value::array();
  std::map<std::string, double> pageItemsHash_;
  std::map<std::string, double> vcDidDic_;
  platform::Value vcDic_ = platform::Value::array();
  platform::Value track_list_ = platform::Value::object();
  platform::Value error_support_info_ = platform::Value::object();
  bool dplusSessionBegin_ = false;
  bool uappSessionBegin_ = false;
  int64_t state_ = 0;
  // The session whose events the work queue is handling: the one its last start (or cut)
  // carried. Pages and start rows go to it, not to the session the main thread already began.
  struct HandledSession {
    std::string id;
    double start = 0;
  } handledSession_;
  std::string handledSessionId() const;
  // Stores "lkActivateMsg" once a session-start package announcing the first activation was made.
  static void markFirstActivationSent(const platform::Value& package);
  LKEventLimit eventLimit_;
  // Whether a write of the events waiting in memory is already due (kMemoryBoundSeconds).
  bool boundedWriteDue_ = false;
  void scheduleBoundedWrite();
  struct ReportedRows {
    std::vector<int64_t> events, errors, sessions;
    size_t count() const { return events.size() + errors.size() + sessions.size(); }
  };
  ReportedRows reported_;      // the rows in the last body handed out
  int64_t budgetDivisor_ = 1;  // grows while envelopes come out too large and nothing else helps
  // Envelope bytes per byte of JSON text, learnt once an envelope came out too large: from then
  // on bodies are fitted so that their envelope stays within its limit. 0 while not known.
  double envelopeRatio_ = 0;
  // The body budget for a maximum size, the envelope's limit considered.
  int64_t reportBudget(int64_t maxSize) const;
  // Learns from the last envelope built; answers whether an envelope too large taught anything.
  bool learnEnvelopeRatio(bool tooLarge);
};

}  // namespace larkspur
