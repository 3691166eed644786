#pragma once
// Ending a child process a test started: a signal, a bounded wait, and SIGKILL when the wait
// runs out, so that no test hangs on a program that does not stop.

#include <sys/types.h>

#include <chrono>

namespace testing_support {

// Sends `signal` to the child (none when 0), waits up to `grace` for it to end and kills it
// then. Its exit status; -1 when it did not exit normally (a signal ended it, or it was killed).
int endChild(pid_t pid, int signal, std::chrono::milliseconds grace);

}  // namespace testing_support
