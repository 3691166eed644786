/*
 * Exercises RunLoop together with the main DispatchQueue: blocks posted from other threads run on
 * the thread driving the main loop in posting order, sync onto main waits for that loop, timers
 * fire only while a loop runs, each thread has its own loop, and wait observers run after queued
 * work and before the loop sleeps. All tests share the one main loop, so each ends it with stop,
 * runFor or runUntilIdle and undoes what it added with invalidate or removeWaitObserver.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"

using namespace platform;

TEST(RunLoop, MainQueueBlocksFromOtherThreadsRunOnTheMainThreadInOrder) {
  std::vector<int> order;
  bool allOnMain = true;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      DispatchQueue::main()->async([&, i] {
        order.push_back(i);
        allOnMain = allOnMain && DispatchQueue::isMainThread();
      });
    }
    // Posted last from the same thread, so it runs after all 100 blocks; stop makes run() return.
    DispatchQueue::main()->async([] { RunLoop::main().stop(); });
  });
  RunLoop::main().run();  // returns once the last block stops it
  poster.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(allOnMain);
}

TEST(RunLoop, SyncOntoMainFromABackgroundThreadWaitsForTheLoop) {
  std::atomic<bool> done{false};
  int value = 0;
  std::thread worker([&] {
    // Returns only after the main thread, inside run() below, has run the block; the worker then
    // posts the stop.
    DispatchQueue::main()->sync([&] { value = 42; });
    done = true;
    DispatchQueue::main()->async([] { RunLoop::main().stop(); });
  });
  RunLoop::main().run();
  worker.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(value, 42);
}

TEST(RunLoop, RealTimeTimerFiresWhileRunning) {
  int fired = 0;
  // A one-shot 0.01 s timer; runFor(0.2) leaves room for exactly one firing, after which the timer
  // is no longer valid.
  auto timer = Timer::scheduledTimer(0.01, false, [&](Timer&) { ++fired; });
  RunLoop::main().runFor(0.2);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isValid());
  EXPECT_EQ(RunLoop::main().allModes(), (std::vector<std::string>{kRunLoopDefaultMode}));
}

TEST(RunLoop, ModesAndCurrentModeAreVisible) {
  // A 100-second timer never fires here; it only registers the "custom" mode.
  auto timer = Timer::create(100, false, [](Timer&) {});
  RunLoop::main().addTimer(timer, "custom");
  auto modes = RunLoop::main().allModes();
  EXPECT_NE(std::find(modes.begin(), modes.end(), "custom"), modes.end());
  std::string seen;
  DispatchQueue::main()->async([&] { seen = RunLoop::main().currentMode(); });
  // The async block records the mode it runs in, so running until idle in tracking mode makes it
  // see kRunLoopTrackingMode.
  RunLoop::main().runUntilIdle(kRunLoopTrackingMode);
  EXPECT_EQ(seen, kRunLoopTrackingMode);
  timer->invalidate();
}

TEST(RunLoop, EveryThreadHasItsOwnLoop) {
  int fired = 0;
  std::thread([&] {
    // The timer below is scheduled on this thread's own loop, which only runFor on this thread
    // drives; fired is read after join.
    EXPECT_NE(&RunLoop::current(), &RunLoop::main());
    Timer::scheduledTimer(0.01, false, [&](Timer&) { ++fired; });
    RunLoop::current().runFor(0.1);
  }).join();
  EXPECT_EQ(fired, 1);
}

TEST(RunLoop, WaitObserversRunOnceTheWorkIsDoneAndBeforeTheLoopSleeps) {
  std::vector<std::string> events;
  uint64_t removed = 0;
  uint64_t observer = RunLoop::main().addWaitObserver([&] {
    events.push_back("about to wait");
    // removed is assigned before the loop runs, so the first observer removes the second before it
    // can fire.
    RunLoop::main().removeWaitObserver(removed);  // an observer may remove a later one
  });
  removed = RunLoop::main().addWaitObserver([&] { events.push_back("removed observer ran"); });
  DispatchQueue::main()->async([&] { events.push_back("block"); });
  DispatchQueue::main()->async([&] { events.push_back("second block"); });
  RunLoop::main().runFor(0.1);
  RunLoop::main().removeWaitObserver(observer);
  RunLoop::main().runFor(0.02);

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "block");
  EXPECT_EQ(events[1], "second block");
  EXPECT_EQ(events[2], "about to wait");
  // The loop slept instead of spinning, and nothing ran once the observer was removed.
  EXPECT_LE(events.size(), 5u);
  EXPECT_EQ(std::count(events.begin(), events.end(), "removed observer ran"), 0);
}
