#pragma once
// DispatchQueue: blocks run in order on a serial queue, side by side on a global queue, and on
// the main thread for the main queue (drained by the main RunLoop). Delays are measured in
// Clock time, so with the manual clock a delayed block is queued when the test moves the clock.
//
// sync() onto the queue the caller is already running on (directly or through nested sync
// calls), or onto the main queue from the main thread, would deadlock: it is reported as a
// programming error and the process stops with that message.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

enum class QueuePriority { High, Default, Low, Background };

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  using Block = std::function<void()>;
  enum class Kind { Main, Global, Serial };

  static std::shared_ptr<DispatchQueue> main();
  static std::shared_ptr<DispatchQueue> global(QueuePriority priority = QueuePriority::Default);
  static std::shared_ptr<DispatchQueue> serial(std::string label);

  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }

  void async(Block block);
  void sync(const Block& block);
  void after(double seconds, Block block);

  // Values attached to this queue under a key (compared by address).
  void setSpecific(const void* key, void* value);
  void* getSpecific(const void* key) const;

  // The value under `key` of the queue running the caller; null on a plain thread.
  static void* currentSpecific(const void* key);
  // The label of the queue running the caller; "" on a plain thread.
  static std::string currentLabel();
  static bool isMainThread();
  // Makes the calling thread the main thread (the one that runs the main run loop), for a
  // program whose first thread is busy with a loop of its own. Call once, before the main queue
  // or the main run loop is used.
  static void designateMainThread();

  // Runs the main queue's waiting blocks on the calling (main) thread; answers how many ran.
  // The main RunLoop calls this; nothing else should.
  size_t drainMainQueue();
  bool mainQueueHasWork() const;

  DispatchQueue(Kind kind, std::string label);

 private:
  void drainSerial();
  bool isRunningOnCallerThread() const;

  Kind kind_;
  std::string label_;
  mutable std::mutex mutex_;
  std::deque<Block> pending_;
  bool draining_ = false;
  std::map<const void*, void*> specifics_;
};

}  // namespace platform
