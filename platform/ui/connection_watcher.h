#pragma once
// ConnectionWatcher: lets the main run loop sleep while a display connection is quiet. A thread
// waits for input on the connection's file descriptor and has `onInput` run on the main run
// loop; it waits again only after that has run (and read the input). Internal to the window.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class ConnectionWatcher {
 public:
  ConnectionWatcher(int fd, std::function<void()> onInput);
  // Stops the thread; an `onInput` already queued on the main loop then does nothing.
  ~ConnectionWatcher();
  ConnectionWatcher(const ConnectionWatcher&) = delete;
  ConnectionWatcher& operator=(const ConnectionWatcher&) = delete;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable handled;
    bool waiting = false;  // input reported, not yet handled on the main loop
    bool stopped = false;
    std::function<void()> onInput;
  };
  void watch(int fd);

  std::shared_ptr<Shared> shared_;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace platform
