/*
 * Implements FaultyLine, the test TCP line that relays, resets or stalls connections. The
 * constructor binds a listener and starts the acceptor thread. For each accepted connection, the
 * acceptor takes the next cycle step under `mutex_` and starts a worker that serves it. Workers
 * poll every 100 ms, so raising `stopping_` or changing `generation_` ends each one within about
 * that time.
 */
#include "tests/e2e/faulty_line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace reliability_testing {

namespace {

// With port 0, bind lets the kernel pick a free port, which the constructor reads back through
// getsockname.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  // On a failed connect the socket is closed and -1 returned, so serve closes the client without
  // relaying.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Copies what is readable on `from` to `to`; false once `from` ended or either side failed.
bool pump(int from, int to) {
  char buffer[16384];
  ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  for (ssize_t sent = 0; sent < got;) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error rather than raise SIGPIPE in
    // the test process.
    ssize_t wrote = ::send(to, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    sent += wrote;
  }
  return true;
}

}  // namespace

FaultyLine::FaultyLine(int port) : cycle_{{LineStep::kRelay, port}} {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the faulty line cannot listen");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FaultyLine::~FaultyLine() {
  // `stopping_` is set first so every poll loop ends. The acceptor is joined before the workers,
  // so `workers_` stops growing before it is walked.
  stopping_ = true;
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
}

void FaultyLine::setCycle(std::vector<LineStep> cycle) {
  std::lock_guard lock(mutex_);
  cycle_ = std::move(cycle);
  next_ = 0;
}

void FaultyLine::heal(int port) {
  setCycle({{LineStep::kRelay, port}});
  // Raising `generation_` ends every worker started under the old value.
  ++generation_;
}

void FaultyLine::acceptLoop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    // The step wraps around the cycle: with five steps, the sixth connection gets step 0.
    LineStep step = cycle_[next_++ % cycle_.size()];
    size_t generation = generation_;
    workers_.emplace_back([this, client, step, generation] { serve(client, step, generation); });
  }
}

void FaultyLine::serve(int client, LineStep step, size_t generation) {
  auto ended = [&] { return stopping_ || generation_ != generation; };
  if (step.kind == LineStep::kReset) {
    // SO_LINGER with a zero timeout makes close send an RST instead of a FIN.
    linger now{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  } else if (step.kind == LineStep::kStall) {
    while (!ended()) {
      pollfd reading{client, POLLIN, 0};
      char sink[4096];
      // Incoming bytes are read and discarded, never answered. A recv of zero or less means the
      // client left.
      if (::poll(&reading, 1, 100) > 0 && ::recv(client, sink, sizeof sink, 0) <= 0) break;
    }
  } else if (int server = connectTo(step.port); server >= 0) {
    while (!ended()) {
      pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(both, 2, 100) <= 0) continue;
      // POLLHUP and POLLERR are included so pump's recv reports the end and the relay stops.
      if ((both[0].revents & (POLLIN | POLLHUP | POLLERR)) && !pump(client, server)) break;
      if ((both[1].revents & (POLLIN | POLLHUP | POLLERR)) && !pump(server, client)) break;
    }
    ::close(server);
  }
  ::close(client);
}

}  // namespace reliability_testing
