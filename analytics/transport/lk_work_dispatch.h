#pragma once
// LKWorkDispatch: the serial work queue "serial.larkspur.sdk.queue" on which all analytics work
// runs, the registry of data components, and the hand-off of dispatch events. Events may be sent
// from any thread; each is handled on the work queue, one at a time, in the order sent. A
// component is registered the first time an event names it and lives for the process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/common/lk_work_queue.h"
#include "analytics/transport/lk_dispatch_event.h"
#include "analytics/transport/lk_log_data_protocol.h"
#include "platform/dispatch/dispatch_queue.h"

namespace larkspur {

// The dispatcher's own event types.
inline constexpr LKDispatchType kLKTypeComponentReport{1};   // one component wants its data sent
inline constexpr LKDispatchType kLKTypeCollect{2};           // an idle point: collect from every component
inline constexpr LKDispatchType kLKTypeInternalData{3};      // once: the internal-data envelope
inline constexpr LKDispatchType kLKTypeZeroEnvelope{4};      // once: the zero envelope
inline constexpr LKDispatchType kLKTypeOutboxEmptied{5};     // pack what was parked
inline constexpr LKDispatchType kLKTypeZeroSessionStart{6};  // the session start of the zero state

// What makes the zero state's session start (type 6): the engine, which installs itself when it
// is made (the dispatcher lies below it). Called on the work queue.
class LKZeroSessionStartSource {
 public:
  virtual ~LKZeroSessionStartSource() = default;
  virtual void doMakeSessionStartEnvelopeForZero(const platform::Value& header, const std::string& version,
                                                 int32_t defcon, bool isProFile) = 0;
  virtual platform::Value setupReportData(int64_t maxSize) = 0;
  virtual void removeCacheData(const platform::Value& result) = 0;
};

class LKWorkDispatch {
 public:
  static LKWorkDispatch& sharedInstance();

  static std::shared_ptr<platform::DispatchQueue> getWorkQueue();
  // True when the caller runs on the work queue.
  static bool isInWorkQueue();

  // Queues the event for the work queue and returns at once. `component` (not owned; it lives
  // for the process) receives the events whose type is not one of the dispatcher's own.
  static void sendEvent(platform::Value object, LKDispatchType type, LKLogDataProtocol* component,
                        std::shared_ptr<LKDispatchRecord> record = nullptr);
  void dispatchEvent(LKDispatchEvent event, LKLogDataProtocol* component);

  // The registered components in registration order (work queue only).
  const std::vector<LKLogDataProtocol*>& components() const {
    LK_ASSERT_ON_WORK_QUEUE();
    return components_;
  }

  // The maker of the zero state's session start; it lives for the process (null removes it).
  static void setZeroSessionStartSource(LKZeroSessionStartSource* source);

  // Sees every event as it is handled, before the handling (tools and tests; null removes it).
  static void setEventTap(std::function<void(const LKDispatchEvent&)> tap);
  // Returns once everything sent before the call has been handled. Never call it on the work queue.
  static void waitUntilIdle();
  // The same, waiting at most `seconds`; answers whether everything was handled.
  static bool waitUntilIdleFor(double seconds);

 private:
  LKWorkDispatch();
  void handleEvent(const LKDispatchEvent& event, LKLogDataProtocol* component);
  void handleBuiltInEvent(const LKDispatchEvent& event, LKLogDataProtocol* component);
  void buildComponentReport(LKLogDataProtocol* component);
  void collectFromComponents(const platform::Value& context);
  void buildInternalDataOnce();
  void buildZeroEnvelopeOnce();
  void parkZeroSessionStart();
  // Installs what the layers below call upward: idle points and the upload operation.
  void installLowerLayerHooks();

  // Events wait in the inbox; one drain block on the work queue takes them in order and lingers a
  // moment before it returns, so a burst of calls costs one wake-up of the queue, not one each.
  void drainInbox();
  struct Pending {
    LKDispatchEvent event;
    LKLogDataProtocol* component;
  };

  std::shared_ptr<platform::DispatchQueue> workQueue_;
  std::mutex mutex_;  // the inbox and whether a drain is on its way
  std::vector<Pending> inbox_;
  bool draining_ = false;
  std::atomic<size_t> waiting_{0};              // events in the inbox, read without the lock while lingering
  std::vector<LKLogDataProtocol*> components_;  // work queue only
  bool internalDataDone_ = false;               // work queue only
  bool zeroEnvelopeDone_ = false;               // work queue only
  std::atomic<LKZeroSessionStartSource*> zeroSessionStartSource_{nullptr};
};

}  // namespace larkspur
