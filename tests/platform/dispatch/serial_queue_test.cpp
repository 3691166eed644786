/*
 * Checks the ordering and identity guarantees of DispatchQueue: a serial queue runs blocks one at
 * a time in each producer's submission order, sync waits for earlier blocks and runs on the queue,
 * queue-specific values and labels tell which queue is running, the global queue runs blocked
 * blocks side by side, and a sync that would deadlock, onto the queue already running on this
 * thread or through a chain of syncs back to it, ends the process with a message naming that
 * queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/semaphore.h"

using platform::DispatchQueue;
using platform::DispatchSemaphore;

TEST(SerialQueue, RunsBlocksOneAtATimeInSubmissionOrderPerProducer) {
  auto queue = DispatchQueue::serial("test.order");
  constexpr int kProducers = 4, kPerProducer = 500;
  std::vector<std::vector<int>> seen(kProducers);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        queue->async([&, p, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          seen[p].push_back(i);  // unsynchronised on purpose: the queue must serialise it
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& producer : producers) producer.join();
  // An empty sync returns only after every earlier block has run, so the checks below see all 2000
  // pushes.
  queue->sync([] {});
  EXPECT_FALSE(overlapped);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPerProducer));
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[p][i], i);
  }
}

TEST(SerialQueue, SyncWaitsForEarlierBlocksAndRunsOnTheQueue) {
  auto queue = DispatchQueue::serial("test.sync");
  std::vector<int> order;
  queue->async([&] { order.push_back(1); });
  std::string label;
  queue->sync([&] {
    order.push_back(2);
    // Reads the label from inside the block, showing sync runs it on the queue rather than merely
    // on the caller's thread.
    label = DispatchQueue::currentLabel();
  });
  order.push_back(3);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(label, "test.sync");
}

TEST(SerialQueue, QueueSpecificValuesIdentifyTheRunningQueue) {
  static const int kKey = 0;
  auto queue = DispatchQueue::serial("test.specific");
  auto other = DispatchQueue::serial("test.other");
  int marker = 0;
  queue->setSpecific(&kKey, &marker);
  void* onQueue = nullptr;
  // Starts non-null so a null result proves currentSpecific ran and found no value on the other
  // queue.
  void* onOther = reinterpret_cast<void*>(1);
  queue->sync([&] { onQueue = DispatchQueue::currentSpecific(&kKey); });
  other->sync([&] { onOther = DispatchQueue::currentSpecific(&kKey); });
  EXPECT_EQ(onQueue, &marker);
  EXPECT_EQ(onOther, nullptr);
  EXPECT_EQ(queue->getSpecific(&kKey), &marker);
  // A plain std::thread has an empty label, while the test's own thread reports "main".
  std::thread([] { EXPECT_EQ(DispatchQueue::currentLabel(), ""); }).join();
  EXPECT_EQ(DispatchQueue::currentLabel(), "main");
}

TEST(GlobalQueue, RunsBlocksSideBySideEvenWhenSomeBlock) {
  // Four blocks wait for each other: they can only finish if all run at the same time.
  DispatchSemaphore arrived, release;
  DispatchSemaphore finished;
  for (int i = 0; i < 4; ++i) {
    DispatchQueue::global()->async([&] {
      arrived.signal();
      release.wait();
      finished.signal();
    });
  }
  // Each block holds until release, so four arrivals mean four blocks run at once; the 10 s bound
  // fails the test instead of hanging.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(arrived.waitFor(10));
  for (int i = 0; i < 4; ++i) release.signal();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(finished.waitFor(10));
}

using SerialQueueDeathTest = ::testing::Test;

TEST(SerialQueueDeathTest, SyncOntoTheRunningQueueIsReportedNotADeadlock) {
  // The threadsafe style runs each death statement in a fresh process, needed because queue
  // threads already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto queue = DispatchQueue::serial("test.reentrant");
        queue->sync([&] { queue->sync([] {}); });
      },
      "sync onto the queue \"test.reentrant\"");
  // In the chain a, b, a the repeated queue is the one reported.
  EXPECT_DEATH(
      {
        auto a = DispatchQueue::serial("test.a");
        auto b = DispatchQueue::serial("test.b");
        a->sync([&] { b->sync([&] { a->sync([] {}); }); });
      },
      "sync onto the queue \"test.a\"");
  // The test runs on the main thread, so a sync onto main from it is reported the same way.
  EXPECT_DEATH(DispatchQueue::main()->sync([] {}), "sync onto the queue \"main\"");
}
