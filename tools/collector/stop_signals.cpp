/*
 * Turns SIGTERM and SIGINT into an orderly stop. blockStopSignals masks both on the calling
 * thread, and threads started afterwards inherit that mask, so the signals stay pending until the
 * watcher's thread takes them with sigtimedwait and runs its action once for each.
 */
#include "tools/collector/stop_signals.h"

#include <csignal>

#include "platform/foundation/log.h"

namespace collector {

namespace {

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

void blockStopSignals() {
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// ending_ is declared before thread_, so it is already false when the new thread first reads it.
StopSignalWatcher::StopSignalWatcher(std::function<void()> onStop)
    : thread_([this, onStop = std::move(onStop)] {
        sigset_t signals = stopSignals();
        // Waits in short steps so that the destructor can end the thread.
        const timespec step{0, 100'000'000};
        while (!ending_) {
          // Returns -1 on the 100 ms timeout or an interruption, so the destructor's join waits at
          // most about one step.
          int signal = sigtimedwait(&signals, nullptr, &step);
          if (signal < 0) continue;
          platform::logf(platform::LogLevel::Info, "%s: finishing the requests in flight, then stopping",
                         signal == SIGTERM ? "SIGTERM" : "SIGINT");
          onStop();
        }
      }) {}

StopSignalWatcher::~StopSignalWatcher() {
  ending_ = true;
  thread_.join();
}

}  // namespace collector
