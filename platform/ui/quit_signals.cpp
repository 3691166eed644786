/*
 * Installs a handler for SIGTERM and SIGINT that writes one byte to a pipe, and watches the pipe's
 * read end with a ConnectionWatcher whose callback drains it and runs onQuit. The write end sits
 * in an atomic global because the C handler cannot reach the object.
 */
#include "platform/ui/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
std::atomic<int> g_quitPipe{-1};  // the write end, for the handler

extern "C" void onQuitSignal(int) {
  // errno is restored so the interrupted code does not see a value changed by write.
  int saved = errno;
  int fd = g_quitPipe.load();
  if (fd >= 0) {
    char byte = 'q';
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit) {
  // Non-blocking, so the handler's write fails rather than blocks on a full pipe, and the drain
  // loop stops once the pipe is empty.
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their default then
  g_quitPipe = pipe_[1];
  int readEnd = pipe_[0];
  watcher_ = std::make_unique<ConnectionWatcher>(readEnd, [readEnd, onQuit = std::move(onQuit)] {
    char bytes[16];
    bool quit = false;
    while (::read(readEnd, bytes, sizeof(bytes)) > 0) quit = true;
    // Several signals before one wake run onQuit only once, since the loop drains every byte
    // first.
    if (quit && onQuit) onQuit();
  });
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  // System calls the signal interrupts are restarted rather than failing.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous_[i]);
}

QuitSignals::~QuitSignals() {
  if (pipe_[0] < 0) return;
  // Handlers are restored and the write end is cleared before the pipe closes, so no handler
  // writes to a closed descriptor.
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  g_quitPipe = -1;
  watcher_.reset();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

}  // namespace platform
