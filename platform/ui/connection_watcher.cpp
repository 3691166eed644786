/*
 * Watches a file descriptor on its own thread and runs onInput on the main run loop each time the
 * descriptor is readable. After handing off input, the thread waits until the main loop has run
 * the handler before polling again, so one unread input is not reported many times. The state is
 * kept in a shared block so that a queued handler can outlive the watcher. The destructor sets the
 * stopped flag, wakes both the wait and the poll, and joins the thread.
 */
#include "platform/ui/connection_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dispatch/run_loop.h"

namespace platform {

ConnectionWatcher::ConnectionWatcher(int fd, std::function<void()> onInput) : shared_(std::make_shared<Shared>()) {
  shared_->onInput = std::move(onInput);
  // Without a stop pipe, the thread falls back to a 100 ms poll timeout to notice that it has been
  // stopped.
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  thread_ = std::thread([this, fd] { watch(fd); });
}

ConnectionWatcher::~ConnectionWatcher() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
  }
  // Frees a thread that is waiting for a handler the main loop may never run.
  shared_->handled.notify_all();
  if (stopPipe_[1] >= 0) {
    char byte = 0;
    // Wakes a poll that would otherwise block forever.
    [[maybe_unused]] ssize_t written = ::write(stopPipe_[1], &byte, 1);
  }
  thread_.join();
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void ConnectionWatcher::watch(int fd) {
  auto shared = shared_;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int ready = ::poll(fds, stopPipe_[0] >= 0 ? 2 : 1, stopPipe_[0] >= 0 ? -1 : 100);
    std::unique_lock lock(shared->mutex);
    if (shared->stopped) return;
    if (ready < 0 && errno != EINTR) return;
    // A hang-up or an error also counts as input, so a closed connection is reported too.
    if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    shared->waiting = true;
    RunLoop::main().perform([shared] {
      {
        std::lock_guard guard(shared->mutex);
        // A handler still queued after destruction does nothing.
        if (shared->stopped) return;
      }
      shared->onInput();
      std::lock_guard guard(shared->mutex);
      shared->waiting = false;
      shared->handled.notify_all();
    });
    shared->handled.wait(lock, [&] { return !shared->waiting || shared->stopped; });
  }
}

}  // namespace platform
