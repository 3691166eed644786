#pragma once
// StatlyInternal: the analytics engine, one per process and the analytics data component of the
// work dispatcher. Every recording call arrives here as a dispatch event on the work queue.
// It owns the running session's identifier, the first-launch event list and the host's crash
// callback.

#include <functional>
#include <mutex>
#include <string>

#include "analytics/transport/lk_log_data_protocol.h"
#include "platform/foundation/value.h"

namespace larkspur {

class StatlyInternal : public LKLogDataProtocol {
 public:
  // Made on first use with a fresh session identifier.
  static StatlyInternal& sharedInstance();

  // Any thread.
  std::string sessionID() const;
  void setSessionID(std::string sessionID);
  std::function<void()> cbBlock() const;
  void setCbBlock(std::function<void()> block);

  // Whether the server's event filter drops an event id or a page name.
  static bool isFiterEventID(const std::string& eventId);
  static bool isFiterPageName(const std::string& pageName);

  // First-launch event ids -> 0 (not seen yet) or 1 (seen); work queue only.
  platform::Value& track_list() { return track_list_; }

  // Ends a session on the calling thread at termination or after a crash, so that its end is
  // written before the process goes: {"duration", "sessionId", "startTime"}.
  void stopSessionNow(const platform::Value& stop);

  // The session-start payload of the zero state, parked until the zero envelope is acknowledged.
  void doMakeSessionStartEnvelopeForZero(const platform::Value& header, const std::string& version, int32_t defcon,
                                         bool isProFile);

  // ---- data component (work queue) ----
  void workEvent(const LKDispatchEvent& event) override;
  platform::Value setupReportData(int64_t maxSize) override;
  void removeCacheData(const platform::Value& result) override;

 private:
  StatlyInternal();

  mutable std::mutex mutex_;
  std::string sessionID_;
  std::function<void()> cbBlock_;
  platform::Value track_list_ = platform::Value::object();
};

}  // namespace larkspur
