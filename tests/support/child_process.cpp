/*
 * Ends a child process in three steps: an optional signal, a WNOHANG poll every 10 ms until the
 * grace period runs out, then SIGKILL and a blocking reap.
 */
#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace testing_support {

int endChild(pid_t pid, int signal, std::chrono::milliseconds grace) {
  if (signal != 0) ::kill(pid, signal);
  auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  for (;;) {
    pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited < 0 && errno == EINTR) continue;
    // A child that a signal ended reports -1, the same as one killed here.
    if (waited == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (waited < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

}  // namespace testing_support
