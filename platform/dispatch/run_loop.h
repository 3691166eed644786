#pragma once
// RunLoop: each thread's event loop. It fires the timers added to it in the mode it runs in and,
// on the main thread, drains the main queue. Modes are names; a timer added to the common modes
// fires in "default" and "tracking". With the manual clock, runFor() moves virtual time from
// one deadline to the next, so an 8-hour wait takes no time.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

inline const std::string kRunLoopDefaultMode = "default";
inline const std::string kRunLoopTrackingMode = "tracking";
inline const std::string kRunLoopCommonModes = "common";

class RunLoop;

// A timer of a run loop: fires `block` after `interval` seconds, once or repeatedly.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Block = std::function<void(Timer&)>;

  static std::shared_ptr<Timer> create(double interval, bool repeats, Block block);
  // Creates a timer and adds it to the current thread's run loop in the default mode.
  static std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats, Block block);

  void invalidate();
  bool isValid() const;
  // Runs the block now; a non-repeating timer is then invalidated.
  void fire();

  double interval() const { return interval_; }
  bool repeats() const { return repeats_; }
  // Monotonic Clock time of the next firing.
  double fireDate() const;
  void setFireDate(double monotonicSeconds);
  double tolerance() const { return tolerance_; }
  void setTolerance(double seconds) { tolerance_ = seconds; }

  Timer(double interval, bool repeats, Block block);

 private:
  friend class RunLoop;
  double interval_;
  bool repeats_;
  Block block_;
  double tolerance_ = 0;
  mutable std::mutex mutex_;
  double fireDate_;
  bool valid_ = true;
};

class RunLoop {
 public:
  static RunLoop& main();
  static RunLoop& current();

  void addTimer(const std::shared_ptr<Timer>& timer, const std::string& mode);

  // Runs in the default mode until stop().
  void run();
  void stop();
  // Runs one pass in `mode`, waiting for work until `untilMonotonic`; answers whether any
  // timer fired or block ran.
  bool runMode(const std::string& mode, double untilMonotonic);
  // Runs ready blocks and due timers until none is left, without waiting or moving time.
  void runUntilIdle(const std::string& mode = kRunLoopDefaultMode);
  // Runs for `seconds` of Clock time (virtual time with the manual clock).
  void runFor(double seconds, const std::string& mode = kRunLoopDefaultMode);

  // The modes of the timers this loop holds, plus the default mode.
  std::vector<std::string> allModes() const;
  // Runs `block` on this loop's thread during its next pass, in any mode (thread-safe).
  void perform(std::function<void()> block);
  // Runs `block` on this loop's thread each time the loop is about to wait for work, so what the
  // passes before changed can be acted on once (a window draws then). Answers an id for removal.
  uint64_t addWaitObserver(std::function<void()> block);
  void removeWaitObserver(uint64_t id);
  std::string currentMode() const;
  void wakeUp();

  RunLoop(bool isMain);

 private:
  struct Entry {
    std::shared_ptr<Timer> timer;  // the loop keeps its timers alive until they are invalidated
    std::string mode;
  };
  bool firesIn(const Entry& entry, const std::string& mode) const;
  bool firePass(const std::string& mode);
  bool hasWaitObserver(uint64_t id) const;
  std::optional<double> nextFireDate(const std::string& mode);

  bool isMain_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool stopped_ = false;
  std::vector<Entry> timers_;
  std::vector<std::function<void()>> performed_;
  std::vector<std::pair<uint64_t, std::function<void()>>> waitObservers_;
  uint64_t nextObserverId_ = 1;
  std::vector<std::string> modeStack_;
};

}  // namespace platform
