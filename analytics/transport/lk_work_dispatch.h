#pragma once
// LKWorkDispatch: the serial work queue "serial.larkspur.sdk.queue" on which all analytics work
// runs, the registry of data components, and the hand-off of dispatch events. Events may be sent
// from any thread; each is handled on the work queue, one at a time, in the order sent. A
// component is registered the first time an event names it and lives for the process.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "analytics/transport/lk_dispatch_event.h"
#include "analytics/transport/lk_log_data_protocol.h"
#include "platform/dispatch/dispatch_queue.h"

namespace larkspur {

inline constexpr const char* kLKWorkQueueLabel = "serial.larkspur.sdk.queue";

// The dispatcher's own event types.
inline constexpr int32_t kLKTypeComponentReport = 1;   // one component wants its data sent
inline constexpr int32_t kLKTypeCollect = 2;           // an idle point: collect from every component
inline constexpr int32_t kLKTypeInternalData = 3;      // once: the internal-data envelope
inline constexpr int32_t kLKTypeZeroEnvelope = 4;      // once: the zero envelope
inline constexpr int32_t kLKTypeOutboxEmptied = 5;     // pack what was parked
inline constexpr int32_t kLKTypeZeroSessionStart = 6;  // the session start of the zero state

class LKWorkDispatch {
 public:
  static LKWorkDispatch& sharedInstance();

  static std::shared_ptr<platform::DispatchQueue> getWorkQueue();
  // True when the caller runs on the work queue.
  static bool isInWorkQueue();

  // Queues the event for the work queue and returns at once. `component` (not owned; it lives
  // for the process) receives the events whose type is not one of the dispatcher's own.
  static void sendEvent(platform::Value object, int32_t type, LKLogDataProtocol* component,
                        std::shared_ptr<LKDispatchRecord> record = nullptr);
  void dispatchEvent(LKDispatchEvent event, LKLogDataProtocol* component);

  // The registered components in registration order (work queue only).
  const std::vector<LKLogDataProtocol*>& components() const { return components_; }

  // Sees every event as it is handled, before the handling (tools and tests; null removes it).
  static void setEventTap(std::function<void(const LKDispatchEvent&)> tap);
  // Returns once everything sent before the call has been handled. Never call it on the work queue.
  static void waitUntilIdle();

 private:
  LKWorkDispatch();
  void handleEvent(const LKDispatchEvent& event, LKLogDataProtocol* component);
  void handleBuiltInEvent(const LKDispatchEvent& event, LKLogDataProtocol* component);
  void buildComponentReport(LKLogDataProtocol* component);
  void collectFromComponents(const platform::Value& context);
  void buildInternalDataOnce();
  void buildZeroEnvelopeOnce();
  void parkZeroSessionStart();

  std::shared_ptr<platform::DispatchQueue> workQueue_;
  std::mutex mutex_;                            // held while queuing, so events keep their order
  std::vector<LKLogDataProtocol*> components_;  // work queue only
  bool internalDataDone_ = false;               // work queue only
  bool zeroEnvelopeDone_ = false;               // work queue only
};

}  // namespace larkspur
