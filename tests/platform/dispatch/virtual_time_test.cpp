/*
 * Tests run on a manual clock that the fixture installs before each test, so wall time, monotonic
 * time, main-queue delays, run-loop timers and dispatch timer sources move only when the test
 * moves the clock. Main-queue blocks and run-loop timers fire as RunLoop::main().runFor steps time
 * forward. Due blocks for background serial queues are queued while ManualClock::advance runs. A
 * sync with an empty block then acts as a barrier that waits until those blocks have executed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/timer_source.h"
#include "platform/foundation/clock.h"

using namespace platform;

namespace {

class VirtualTime : public ::testing::Test {
 protected:
  void SetUp() override { ManualClock::install(); }
  // The main loop is drained while virtual time is still installed, so blocks and timers left by a
  // test finish before the real clock comes back.
  void TearDown() override {
    RunLoop::main().runUntilIdle();
    ManualClock::uninstall();
  }
};

}  // namespace

TEST_F(VirtualTime, ClockMovesOnlyWhenAdvanced) {
  double wall = Clock::secondsSince1970();
  double mono = Clock::monotonicSeconds();
  EXPECT_EQ(Clock::secondsSince1970(), wall);
  // Eight hours in seconds; both the wall clock and the monotonic clock must move by exactly this
  // much.
  ManualClock::advance(8 * 3600);
  EXPECT_DOUBLE_EQ(Clock::secondsSince1970() - wall, 8 * 3600);
  EXPECT_DOUBLE_EQ(Clock::monotonicSeconds() - mono, 8 * 3600);
  EXPECT_DOUBLE_EQ(Clock::millisecondsSince1970(), Clock::secondsSince1970() * 1000);
  // The 1970 clock and the reference-date clock differ by a fixed offset, so advancing time leaves
  // their gap unchanged.
  EXPECT_DOUBLE_EQ(Clock::secondsSince1970() - Clock::secondsSinceReferenceDate(), 978307200.0);
  // Setting the wall time jumps only the wall clock, which the checks on the next two lines
  // separate.
  ManualClock::setWallTime(100);
  EXPECT_EQ(Clock::secondsSince1970(), 100);
  EXPECT_DOUBLE_EQ(Clock::monotonicSeconds() - mono, 8 * 3600);  // monotonic time ignores the wall clock
}

TEST_F(VirtualTime, AfterBlocksFireInDeadlineOrderWhenTimeReachesThem) {
  std::vector<std::string> fired;
  auto main = DispatchQueue::main();
  // The three blocks are queued out of deadline order, so the result checks ordering by deadline,
  // not by insertion.
  main->after(2.0, [&] { fired.push_back("2s"); });
  main->after(0.5, [&] { fired.push_back("0.5s"); });
  main->after(26 * 3600.0, [&] { fired.push_back("26h"); });

  // Virtual time reaches 0.4 s, short of the earliest deadline at 0.5 s, so nothing may fire yet.
  RunLoop::main().runFor(0.4);
  EXPECT_TRUE(fired.empty());
  RunLoop::main().runFor(1.7);  // now at 2.1 s
  // At 2.1 s both the 0.5 s and the 2 s deadlines have passed, and they fire in deadline order.
  EXPECT_EQ(fired, (std::vector<std::string>{"0.5s", "2s"}));
  // Another 26 hours brings the clock to 26 h 2.1 s, past the last deadline.
  RunLoop::main().runFor(26 * 3600.0);
  EXPECT_EQ(fired.back(), "26h");
}

TEST_F(VirtualTime, AfterOnABackgroundQueueIsQueuedWhenTheClockMoves) {
  auto queue = DispatchQueue::serial("test.after");
  std::atomic<bool> ran{false};
  queue->after(60, [&] { ran = true; });
  // At 59 s the 60 s deadline is still one second away, so the empty sync finds nothing from the
  // timer to wait for.
  ManualClock::advance(59);
  queue->sync([] {});
  EXPECT_FALSE(ran);
  ManualClock::advance(1);
  queue->sync([] {});  // the block was queued before advance() returned
  EXPECT_TRUE(ran);
}

TEST_F(VirtualTime, RunLoopTimersRepeatAndRespectModes) {
  std::vector<double> ticks;
  double start = Clock::monotonicSeconds();
  // Each tick records the virtual time elapsed since start, so exact multiples of 0.25 show that
  // firings do not drift.
  auto repeating = Timer::create(0.25, true, [&](Timer&) { ticks.push_back(Clock::monotonicSeconds() - start); });
  RunLoop::main().addTimer(repeating, kRunLoopDefaultMode);
  int tracking = 0, common = 0;
  RunLoop::main().addTimer(Timer::create(0.5, false, [&](Timer&) { ++tracking; }), kRunLoopTrackingMode);
  RunLoop::main().addTimer(Timer::create(0.5, false, [&](Timer&) { ++common; }), kRunLoopCommonModes);

  // One second in default mode gives the repeating timer ticks at 0.25, 0.5, 0.75 and 1.0, and the
  // common-modes timer also fires because common modes include the default mode.
  RunLoop::main().runFor(1.0);
  EXPECT_EQ(ticks, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
  EXPECT_EQ(tracking, 0);  // a tracking-mode timer waits for that mode
  EXPECT_EQ(common, 1);
  // Only 0.125 s in tracking mode is needed because the tracking timer's 0.5 s deadline has
  // already passed.
  RunLoop::main().runFor(0.125, kRunLoopTrackingMode);
  EXPECT_EQ(tracking, 1);
  EXPECT_EQ(ticks.size(), 4u);  // default-mode timers do not fire in tracking mode

  repeating->invalidate();
  // A further full second adds no ticks once the repeating timer is invalidated.
  RunLoop::main().runFor(1.0);
  EXPECT_EQ(ticks.size(), 4u);
}

TEST_F(VirtualTime, TimerSourceFiresEachIntervalUntilCancelled) {
  auto queue = DispatchQueue::serial("test.timer");
  std::atomic<int> fires{0};
  std::atomic<bool> cancelled{false};
  auto timer = DispatchTimerSource::create(queue);
  // As the counts below show, the first argument is the delay to the first firing from when it is
  // set and the second is the repeat interval.
  timer->setTimer(10, 5, 1);
  timer->setEventHandler([&] { ++fires; });
  timer->setCancelHandler([&] { cancelled = true; });

  ManualClock::advance(30);  // created suspended: nothing fires
  queue->sync([] {});
  EXPECT_EQ(fires, 0);

  // Setting the timer again starts its schedule from the current time, so the four 5 s steps reach
  // 10, 15 and 20 s after it.
  timer->setTimer(10, 5, 1);
  timer->resume();
  for (int step = 0; step < 4; ++step) {
    ManualClock::advance(5);  // fires at 10, 15 (the 5 s step is not a firing)
    queue->sync([] {});
  }
  EXPECT_EQ(fires, 3);  // 10, 15, 20

  timer->suspend();
  ManualClock::advance(50);
  queue->sync([] {});
  EXPECT_EQ(fires, 3);

  timer->resume();
  // The last firing was at 20 s, and the clock is now at 75 s, so the boundaries at 25 through 75
  // all passed, yet the count rises by only one.
  ManualClock::advance(5);
  queue->sync([] {});
  EXPECT_EQ(fires, 4);  // the boundaries that passed while suspended fire once

  int before = fires;
  // The sync after the advance gives the queue time to run the cancel handler before the flag is
  // checked.
  timer->cancel();
  ManualClock::advance(100);
  queue->sync([] {});
  EXPECT_EQ(fires, before);
  EXPECT_TRUE(cancelled);
}

TEST_F(VirtualTime, TimerSourceMergesFiringsThatWaitForTheQueue) {
  auto queue = DispatchQueue::serial("test.merge");
  std::atomic<int> fires{0};
  auto timer = DispatchTimerSource::create(queue);
  timer->setTimer(1, 1);
  timer->setEventHandler([&] { ++fires; });
  std::atomic<bool> release{false};
  // This block spins until release is set, occupying the serial queue so that timer events cannot
  // be delivered meanwhile.
  queue->async([&] {
    while (!release) std::this_thread::yield();
  });
  timer->resume();
  for (int i = 0; i < 10; ++i) ManualClock::advance(1);  // the queue is busy through all of these
  release = true;
  // Ten one-second boundaries passed while the queue was busy, and the handler runs once for all
  // of them.
  queue->sync([] {});
  EXPECT_EQ(fires, 1);
  timer->cancel();
}

TEST_F(VirtualTime, OneShotTimerSourceFiresOnce) {
  auto queue = DispatchQueue::serial("test.oneshot");
  std::atomic<int> fires{0};
  auto timer = DispatchTimerSource::create(queue);
  // An interval of zero gives a one-shot timer, which fires only once even after 100 more seconds.
  timer->setTimer(3, 0);
  timer->setEventHandler([&] { ++fires; });
  timer->resume();
  ManualClock::advance(3);
  ManualClock::advance(100);
  queue->sync([] {});
  EXPECT_EQ(fires, 1);
}
