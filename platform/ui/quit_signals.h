#pragma once
// QuitSignals: SIGTERM and SIGINT end the application as closing its window does, at once, even
// while the main loop sleeps with nothing to do. The handler only writes a byte to a pipe (all a
// signal handler may safely do); a ConnectionWatcher wakes the main loop for it, where `onQuit`
// runs. Main thread; one at a time. The previous handlers come back when it goes.

#include <signal.h>

#include <functional>
#include <memory>

#include "platform/ui/connection_watcher.h"

namespace platform {

class QuitSignals {
 public:
  explicit QuitSignals(std::function<void()> onQuit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  int pipe_[2] = {-1, -1};
  struct sigaction previous_[2] = {};
  std::unique_ptr<ConnectionWatcher> watcher_;
};

}  // namespace platform
