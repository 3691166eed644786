/*
 * Checks how reachability flags map to a network status code, and how the named timer manager
 * arms, re-arms, fires and cancels timers on a serial dispatch queue. The timer tests install a
 * manual clock for each test, so time moves only when a test advances it. After each advance, an
 * empty sync on the queue waits until any timer block that was queued has run.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "analytics/common/lk_reachability.h"
#include "analytics/transport/lk_timer_manager.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/clock.h"

using namespace larkspur;
using platform::ManualClock;
using platform::Reachability;

// Each row pairs a flag set with the status the mapping must return. A required connection counts
// only when on-demand or on-traffic is also set and no intervention is required.
TEST(NetworkStatusForFlags, FollowsTheFlagRules) {
  struct Case {
    uint32_t flags;
    int32_t status;
  } cases[] = {
      {0, 0},
      {Reachability::kIsWWAN, 0},  // not reachable
      {Reachability::kReachable | Reachability::kIsWWAN, 2},
      {Reachability::kReachable, 1},
      {Reachability::kReachable | Reachability::kConnectionRequired, 0},
      {Reachability::kReachable | Reachability::kConnectionRequired | Reachability::kConnectionOnDemand, 1},
      {Reachability::kReachable | Reachability::kConnectionRequired | Reachability::kConnectionOnTraffic, 1},
      {Reachability::kReachable | Reachability::kConnectionRequired | Reachability::kConnectionOnDemand |
           Reachability::kInterventionRequired,
       0},
  };
  // Streaming the flags into the failure message names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(LKReachability::networkStatusForFlags(c.flags), c.status) << c.flags;
}

namespace {

class NamedTimers : public ::testing::Test {
 protected:
  void SetUp() override { ManualClock::install(); }
  void TearDown() override { ManualClock::uninstall(); }
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("test.timers");
};

}  // namespace

TEST_F(NamedTimers, OneShotTimerFiresOnceAndIsGone) {
  LKTimerManager manager;
  std::atomic<int> fired{0};
  // The empty name and the null action below are both expected to arm nothing. Because fired is
  // still 0 at 4.9 seconds, the one-second timer under the empty name never ran.
  manager.scheduledDispatchTimerWithName("", 1, queue_, false, [&] { ++fired; });
  manager.scheduledDispatchTimerWithName("once", 5, queue_, false, nullptr);
  EXPECT_FALSE(manager.existTimer("once"));
  manager.scheduledDispatchTimerWithName("once", 5, queue_, false, [&] { ++fired; });
  EXPECT_TRUE(manager.existTimer("once"));
  // 4.9 plus 0.1 lands exactly on the five-second interval, so the timer is shown to fire at its
  // deadline and not before.
  ManualClock::advance(4.9);
  queue_->sync([] {});
  EXPECT_EQ(fired, 0);
  ManualClock::advance(0.1);
  queue_->sync([] {});
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(manager.existTimer("once"));
  // A long wait after firing shows that a non-repeating timer is not re-armed.
  ManualClock::advance(60);
  queue_->sync([] {});
  EXPECT_EQ(fired, 1);
}

TEST_F(NamedTimers, SchedulingAnExistingNameReArmsIt) {
  LKTimerManager manager;
  std::atomic<int> oldAction{0}, newAction{0};
  // Passing true makes this timer repeat.
  manager.scheduledDispatchTimerWithName("policy", 10, queue_, true, [&] { ++oldAction; });
  ManualClock::advance(10);
  queue_->sync([] {});
  EXPECT_EQ(oldAction, 1);
  // Scheduling under the same name replaces the old timer, so the old action never runs again. The
  // new three-second interval fires once per three-second step, which is three times in nine
  // seconds.
  manager.scheduledDispatchTimerWithName("policy", 3, queue_, true, [&] { ++newAction; });
  for (int i = 0; i < 3; ++i) {
    ManualClock::advance(3);
    queue_->sync([] {});
  }
  EXPECT_EQ(oldAction, 1);
  EXPECT_EQ(newAction, 3);
  // Cancelling removes the name and stops any further firing.
  manager.cancelTimerWithName("policy");
  EXPECT_FALSE(manager.existTimer("policy"));
  ManualClock::advance(30);
  queue_->sync([] {});
  EXPECT_EQ(newAction, 3);
}
