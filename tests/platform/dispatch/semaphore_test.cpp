/*
 * Checks DispatchSemaphore as a counter handed between threads and waited on with timeouts, and
 * that dispatchOnce runs its block once while eight threads race on one token.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/semaphore.h"

using platform::DispatchQueue;
using platform::DispatchSemaphore;

TEST(DispatchSemaphore, HandsOffAcrossThreadsOneSignalPerWait) {
  // The export loop's shape: a background block waits for each job's completion in turn.
  DispatchSemaphore done;
  std::vector<int> order;
  std::atomic<bool> finished{false};
  DispatchQueue::global()->async([&] {
    for (int job = 0; job < 5; ++job) {
      DispatchQueue::global()->async([&, job] {
        order.push_back(job);
        done.signal();
      });
      // Blocks until the inner job signals, so each push_back ends before the next job is posted
      // and order needs no lock.
      done.wait();
    }
    finished = true;
  });
  // Polls for at most 1000 × 5 ms, about 5 s.
  for (int i = 0; i < 1000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(finished);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(DispatchSemaphore, CountsAndTimesOut) {
  // Starting count 2: two immediate waits succeed, the third times out after 0.01 s, and one
  // signal allows one more.
  DispatchSemaphore semaphore(2);
  EXPECT_TRUE(semaphore.waitFor(0));
  EXPECT_TRUE(semaphore.waitFor(0));
  EXPECT_FALSE(semaphore.waitFor(0.01));
  semaphore.signal();
  EXPECT_TRUE(semaphore.waitFor(0));
}

TEST(DispatchOnce, RunsTheBlockOnceUnderContention) {
  platform::OnceToken token;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { platform::dispatchOnce(token, [&] { ++runs; }); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(runs, 1);
}
