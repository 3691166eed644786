#pragma once
// DispatchTimerSource: runs its handler on a queue after a start delay and then every interval
// (once when the interval is zero or negative), in Clock time. A new source is suspended: call
// resume() to arm it. Firings that come while the handler has not yet run are merged into one.
// cancel() stops it for good and queues the cancel handler.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch_queue.h"

namespace platform {

class DispatchTimerSource : public std::enable_shared_from_this<DispatchTimerSource> {
 public:
  using Block = std::function<void()>;

  static std::shared_ptr<DispatchTimerSource> create(std::shared_ptr<DispatchQueue> queue);

  void setTimer(double startSeconds, double intervalSeconds, double leewaySeconds = 0);
  void setEventHandler(Block handler);
  void setCancelHandler(Block handler);

  void resume();
  void suspend();
  void cancel();
  bool isCancelled() const;

  double interval() const;
  double leeway() const;

  explicit DispatchTimerSource(std::shared_ptr<DispatchQueue> queue);
  ~DispatchTimerSource();

 private:
  void armLocked(double deadline);
  void disarmLocked();
  void fired(uint64_t generation);

  std::shared_ptr<DispatchQueue> queue_;
  mutable std::mutex mutex_;
  Block handler_;
  Block cancelHandler_;
  double start_ = 0;
  double interval_ = 0;
  double leeway_ = 0;
  double nextDeadline_ = 0;
  bool configured_ = false;
  bool suspended_ = true;
  bool cancelled_ = false;
  bool handlerQueued_ = false;
  uint64_t scheduledId_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace platform
