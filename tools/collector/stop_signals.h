#pragma once
// SIGTERM and SIGINT as an orderly stop. blockStopSignals() must run before the process starts
// any thread, so that no thread takes them with their default action (ending the process at
// once); a StopSignalWatcher then waits for them on a thread of its own and calls its action
// for each one.

#include <atomic>
#include <functional>
#include <thread>

namespace collector {

void blockStopSignals();

class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::function<void()> onStop);
  ~StopSignalWatcher();  // ends the waiting thread without calling the action
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace collector
