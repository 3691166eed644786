/*
 * Runs Operation objects on pool workers under a concurrency limit. addOperation puts an operation
 * on the waiting list and startMoreLocked moves as many as the limit allows into the active list,
 * submitting each to the pool; when a worker finishes, finished() frees a slot and starts the
 * next. Operation::start guards against running twice, skips main() when cancelled, and marks the
 * operation finished for waiters before running its completion block once.
 */
#include "platform/dispatch/operation_queue.h"

#include <algorithm>

#include "platform/dispatch/thread_pool.h"

namespace platform {

bool Operation::isExecuting() const {
  std::lock_guard lock(mutex_);
  return executing_;
}

bool Operation::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void Operation::setCompletionBlock(std::function<void()> block) {
  std::lock_guard lock(mutex_);
  completion_ = std::move(block);
}

void Operation::waitUntilFinished() {
  std::unique_lock lock(mutex_);
  finishedChanged_.wait(lock, [this] { return finished_; });
}

void Operation::start() {
  {
    std::lock_guard lock(mutex_);
    // A second start(), from the queue or a caller, returns at once without running anything.
    if (executing_ || finished_) return;
    executing_ = true;
  }
  // A cancelled operation still passes through finished, so waiters and the completion block are
  // released.
  if (!isCancelled()) main();
  std::function<void()> completion;
  {
    std::lock_guard lock(mutex_);
    executing_ = false;
    finished_ = true;
    // Moving the block out means it runs once, and it is called outside the lock so it may query
    // or wait on this operation.
    completion = std::move(completion_);
  }
  finishedChanged_.notify_all();
  if (completion) completion();
}

// Blocks until waiting and running operations are done, since pool tasks hold a pointer to this
// queue.
OperationQueue::~OperationQueue() { waitUntilAllOperationsAreFinished(); }

void OperationQueue::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

std::string OperationQueue::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  std::lock_guard lock(mutex_);
  // Zero is taken as one; a negative count removes the limit.
  maxConcurrent_ = count == 0 ? 1 : count;
  startMoreLocked();
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(mutex_);
  return maxConcurrent_;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) return;
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(operation));
  startMoreLocked();
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) {
  addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

void OperationQueue::startMoreLocked() {
  // Started in the order added; with the limit 2 and five waiting, two start and each finish
  // starts the next.
  while (!waiting_.empty() && (maxConcurrent_ < 0 || running_ < maxConcurrent_)) {
    auto operation = std::move(waiting_.front());
    waiting_.pop_front();
    active_.push_back(operation);
    ++running_;
    detail::submitToPool([this, operation] {
      operation->start();
      {
        std::lock_guard lock(mutex_);
        // The operation is removed from active_ only after start() returns, so operationCount()
        // still includes it while its completion block runs.
        active_.erase(std::find(active_.begin(), active_.end(), operation));
      }
      finished();
    });
  }
}

void OperationQueue::finished() {
  std::lock_guard lock(mutex_);
  --running_;
  startMoreLocked();
  // Idle waiters are woken only when nothing is waiting or running after this finish.
  if (running_ == 0 && waiting_.empty()) idle_.notify_all();
}

size_t OperationQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + active_.size();
}

void OperationQueue::cancelAllOperations() {
  std::lock_guard lock(mutex_);
  // Only the flags change; running operations stop only if their main() checks isCancelled().
  for (auto& operation : waiting_) operation->cancel();
  for (auto& operation : active_) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0 && waiting_.empty(); });
}

}  // namespace platform
