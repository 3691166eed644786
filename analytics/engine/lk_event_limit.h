#pragma once
// The 8-hour event limit: at most 5000 events (10000 in the game scenario) per period of 28,800
// seconds, counted from the period's start. The count and the start live in the settings
// ("lkPeriodEvtCount", "lkSeparatedTime") so they survive launches; they are read once and
// written back when a period starts, every 1000th event and on flush(), which the engine calls
// with every batch of events it stores and at a session's and the program's end: counting costs
// no disk write per event, and the stored count matches the stored events. A clock set back
// starts a new period. Any thread: events are counted on the work queue, while the
// program's end writes the count on the thread that ends it; one lock keeps the two apart.

#include <cstdint>
#include <mutex>
#include <optional>

namespace larkspur {

class LKEventLimit {
 public:
  // YES when one more event may be recorded now; the event is counted then.
  bool accept(bool gameScenario);
  // Writes the count and the period's start to the settings.
  void flush();

  static constexpr double kPeriodSeconds = 28800;
  static constexpr int64_t kLimit = 5000;
  static constexpr int64_t kGameLimit = 10000;
  static constexpr int64_t kFlushEvery = 1000;

 private:
  // Both under the lock.
  void load();
  void write();

  std::mutex mutex_;
  bool loaded_ = false;
  std::optional<double> periodStart_;
  int64_t count_ = 0;
  bool dirty_ = false;
};

}  // namespace larkspur
