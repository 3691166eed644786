#pragma once
// OperationQueue: runs operations on worker threads, at most maxConcurrentOperationCount at a
// time (no limit when negative), in the order they were added. An operation cancelled before it
// starts finishes without running main(). The completion block runs after main(), on the same
// worker.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  virtual ~Operation() = default;
  // The work; subclasses override it. Check isCancelled() in long work.
  virtual void main() {}

  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }
  bool isExecuting() const;
  bool isFinished() const;
  void setCompletionBlock(std::function<void()> block);
  void waitUntilFinished();

  // Runs the operation on the calling thread (the queue calls this).
  void start();

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  std::condition_variable finishedChanged_;
  bool executing_ = false;
  bool finished_ = false;
  std::function<void()> completion_;
};

class BlockOperation : public Operation {
 public:
  explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
  void main() override {
    if (block_) block_();
  }

 private:
  std::function<void()> block_;
};

class OperationQueue {
 public:
  OperationQueue() = default;
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void setName(std::string name);
  std::string name() const;
  void setMaxConcurrentOperationCount(int count);
  int maxConcurrentOperationCount() const;

  void addOperation(std::shared_ptr<Operation> operation);
  void addOperationWithBlock(std::function<void()> block);
  // Operations waiting or running.
  size_t operationCount() const;
  void cancelAllOperations();
  void waitUntilAllOperationsAreFinished();

 private:
  void startMoreLocked();
  void finished();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::string name_;
  int maxConcurrent_ = -1;
  int running_ = 0;
  std::deque<std::shared_ptr<Operation>> waiting_;
  std::deque<std::shared_ptr<Operation>> active_;
};

}  // namespace platform
