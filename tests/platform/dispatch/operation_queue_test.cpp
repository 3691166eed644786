/*
 * Checks OperationQueue's concurrency limit and cancellation: with a limit of one, blocks run one
 * at a time in the order they were added; with a limit of three, no more than three run at once;
 * and queued operations that are cancelled finish without running while their completion blocks
 * still run. Every test calls waitUntilAllOperationsAreFinished before reading shared state, so
 * the checks see each block's effects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/dispatch/operation_queue.h"
#include "platform/dispatch/semaphore.h"

using namespace platform;

TEST(OperationQueue, MaxOneRunsOperationsOneAfterAnotherInOrder) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 20; ++i) {
    queue.addOperationWithBlock([&, i] {
      // fetch_add returns the count from before this block entered, so any nonzero value means
      // another block was still inside; order is a plain vector and stays intact only because
      // blocks never overlap.
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueue, RunsUpToTheLimitAtOnce) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(3);
  std::atomic<int> running{0}, peak{0};
  DispatchSemaphore release;
  for (int i = 0; i < 6; ++i) {
    queue.addOperationWithBlock([&] {
      int now = ++running;
      int seen = peak;
      // Lock-free maximum: on failure compare_exchange_weak reloads seen, so the loop ends once
      // peak is at least now (now 3, seen 2 stores 3; now 2, seen 3 leaves it).
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      release.wait();
      --running;
    });
  }
  // One signal per block, so blocks started after the first three also find a release; only an
  // upper bound on peak is checked, as scheduling may never fill all three slots.
  for (int i = 0; i < 6; ++i) release.signal();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_LE(peak.load(), 3);
}

TEST(OperationQueue, CancelledOperationsFinishWithoutRunningAndCompletionsRun) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  DispatchSemaphore started, release;
  std::atomic<int> ran{0}, completions{0};
  auto blocker = std::make_shared<BlockOperation>([&] {
    started.signal();
    release.wait();
  });
  queue.addOperation(blocker);
  // Waiting until blocker runs keeps the three later operations queued behind it, not started,
  // when they are cancelled.
  started.wait();
  std::vector<std::shared_ptr<Operation>> waiting;
  for (int i = 0; i < 3; ++i) {
    auto operation = std::make_shared<BlockOperation>([&] { ++ran; });
    operation->setCompletionBlock([&] { ++completions; });
    waiting.push_back(operation);
    queue.addOperation(operation);
  }
  // The running blocker plus the three waiting operations.
  EXPECT_EQ(queue.operationCount(), 4u);
  queue.cancelAllOperations();
  release.signal();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(completions, 3);
  for (auto& operation : waiting) EXPECT_TRUE(operation->isFinished() && operation->isCancelled());
}
