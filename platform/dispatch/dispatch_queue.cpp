/*
 * Runs blocks on three kinds of queue: global queues hand each block straight to the worker pool,
 * serial queues keep a pending list that one pool task drains at a time, and the main queue keeps
 * a pending list that the main RunLoop empties on the main thread. A per-thread stack of running
 * queues, kept by RunningScope and by sync(), answers currentLabel(), currentSpecific() and the
 * deadlock check. Delayed blocks go through the timer scheduler at Clock time and are then posted
 * with async().
 */
#include "platform/dispatch/dispatch_queue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <future>
#include <vector>

#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/thread_pool.h"
#include "platform/dispatch/timer_scheduler.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"

namespace platform {
namespace {

// The queues whose blocks are running on this thread, innermost last (sync nests them).
thread_local std::vector<const DispatchQueue*> t_running;

// Pushes on construction and pops on destruction, so the stack stays balanced even when a block
// throws; scopes nest strictly.
struct RunningScope {
  explicit RunningScope(const DispatchQueue* queue) { t_running.push_back(queue); }
  ~RunningScope() { t_running.pop_back(); }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
};

// Serial queues run at most this many blocks before letting other queues' work onto the worker.
constexpr size_t kDrainBatch = 64;

[[noreturn]] void programmingError(const std::string& message) {
  logError(message);
  std::abort();
}

}  // namespace

DispatchQueue::DispatchQueue(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  // The main queue is created on first use and never destroyed, so the shared pointers handed out
  // stay valid through process exit.
  static NoDestructor<std::shared_ptr<DispatchQueue>> queue(std::make_shared<DispatchQueue>(Kind::Main, "main"));
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QueuePriority priority) {
  static NoDestructor<std::array<std::shared_ptr<DispatchQueue>, 4>> queues(
      std::array{std::make_shared<DispatchQueue>(Kind::Global, "global.high"),
                 std::make_shared<DispatchQueue>(Kind::Global, "global.default"),
                 std::make_shared<DispatchQueue>(Kind::Global, "global.low"),
                 std::make_shared<DispatchQueue>(Kind::Global, "global.background")});
  // Indexed by the enum's order: High is 0, Default 1, Low 2, Background 3.
  return (*queues)[static_cast<size_t>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
  return std::make_shared<DispatchQueue>(Kind::Serial, std::move(label));
}

namespace {
// The main thread is the process's first thread unless a program hands the role to another.
std::atomic<pid_t> g_mainThread{0};
pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }
}  // namespace

bool DispatchQueue::isMainThread() {
  pid_t designated = g_mainThread.load(std::memory_order_relaxed);
  // On Linux the first thread's id equals the process id, so getpid() stands for it until
  // designateMainThread() stores another id.
  return currentThreadId() == (designated != 0 ? designated : ::getpid());
}

void DispatchQueue::designateMainThread() { g_mainThread = currentThreadId(); }

void DispatchQueue::async(Block block) {
  if (!block) return;
  switch (kind_) {
    case Kind::Global: {
      auto self = shared_from_this();
      // The captured shared pointer keeps the queue alive until the pool runs the block, even if
      // every caller has dropped it.
      detail::submitToPool([self, block = std::move(block)] {
        RunningScope scope(self.get());
        block();
      });
      return;
    }
    case Kind::Main: {
      {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(block));
      }
      // The main queue has no worker; the block only runs when the main RunLoop wakes and drains
      // it.
      RunLoop::main().wakeUp();
      return;
    }
    case Kind::Serial: {
      bool start = false;
      {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(block));
        // draining_ is set under the same lock as the push, so only the first block posted to an
        // idle queue starts a drain task; later ones join the running drain, which keeps blocks in
        // order and one at a time.
        if (!draining_) draining_ = start = true;
      }
      if (start) {
        auto self = shared_from_this();
        detail::submitToPool([self] { self->drainSerial(); });
      }
      return;
    }
  }
}

void DispatchQueue::drainSerial() {
  RunningScope scope(this);
  // Example: with 100 blocks waiting, this pass runs 64 and resubmits itself; the next runs the
  // other 36 and clears draining_ when it finds the list empty.
  for (size_t ran = 0; ran < kDrainBatch; ++ran) {
    Block block;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        draining_ = false;
        return;
      }
      block = std::move(pending_.front());
      pending_.pop_front();
    }
    block();
  }
  // draining_ stays true here, so no second drain can start while this one sits in the pool.
  auto self = shared_from_this();
  detail::submitToPool([self] { self->drainSerial(); });
}

bool DispatchQueue::isRunningOnCallerThread() const {
  // Main-queue blocks run without a RunningScope, so being on the main thread counts as running on
  // the main queue.
  if (kind_ == Kind::Main) return isMainThread();
  return std::find(t_running.begin(), t_running.end(), this) != t_running.end();
}

void DispatchQueue::sync(const Block& block) {
  if (!block) return;
  // A global queue runs blocks side by side, so the block simply runs on the caller's thread.
  if (kind_ == Kind::Global) {
    RunningScope scope(this);
    block();
    return;
  }
  if (isRunningOnCallerThread()) {
    programmingError("dispatch: sync onto the queue \"" + label_ +
                     "\" from a block already running on it would deadlock");
  }
  // The block runs on the queue's turn but belongs to the caller's nesting too, so a sync back
  // onto one of the caller's queues is caught as well.
  std::vector<const DispatchQueue*> callerQueues = t_running;
  std::promise<void> done;
  async([&] {
    // The caller's queues go below the queue's own entry, so the innermost queue stays last for
    // currentLabel() and a nested sync onto any caller queue is still caught.
    std::vector<const DispatchQueue*> saved = t_running;
    t_running.insert(t_running.begin(), callerQueues.begin(), callerQueues.end());
    struct Restore {
      std::vector<const DispatchQueue*>& target;
      std::vector<const DispatchQueue*> saved;
      ~Restore() { target = std::move(saved); }
    } restore{t_running, std::move(saved)};
    block();
    done.set_value();
  });
  // done and callerQueues live on this frame; the wait keeps them alive until the block has set
  // the promise.
  done.get_future().wait();
}

void DispatchQueue::after(double seconds, Block block) {
  if (!block) return;
  // A zero or negative delay posts at once, without the scheduler.
  if (seconds <= 0) {
    async(std::move(block));
    return;
  }
  auto self = shared_from_this();
  // The deadline is in Clock time, so under the manual clock the block is only posted when a test
  // moves the clock past it.
  detail::scheduleAt(Clock::monotonicSeconds() + seconds,
                     [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

void DispatchQueue::setSpecific(const void* key, void* value) {
  std::lock_guard lock(mutex_);
  // Storing null removes the key, so an absent key and a null value read alike.
  if (value) {
    specifics_[key] = value;
  } else {
    specifics_.erase(key);
  }
}

void* DispatchQueue::getSpecific(const void* key) const {
  std::lock_guard lock(mutex_);
  auto found = specifics_.find(key);
  return found == specifics_.end() ? nullptr : found->second;
}

void* DispatchQueue::currentSpecific(const void* key) {
  // The innermost running queue answers; outside any block the main thread falls back to the main
  // queue.
  if (!t_running.empty()) return t_running.back()->getSpecific(key);
  if (isMainThread()) return main()->getSpecific(key);
  return nullptr;
}

std::string DispatchQueue::currentLabel() {
  if (!t_running.empty()) return t_running.back()->label();
  if (isMainThread()) return main()->label();
  return "";
}

size_t DispatchQueue::drainMainQueue() {
  std::deque<Block> batch;
  {
    std::lock_guard lock(mutex_);
    // Swapping under the lock lets blocks post to the main queue while the batch runs; those wait
    // for the next drain, and the count covers only this batch.
    batch.swap(pending_);
  }
  for (auto& block : batch) block();
  return batch.size();
}

bool DispatchQueue::mainQueueHasWork() const {
  std::lock_guard lock(mutex_);
  return !pending_.empty();
}

}  // namespace platform
