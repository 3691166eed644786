/*
 * Reports whether any interface other than loopback is up with an address that is not IPv6
 * link-local. It watches the kernel's route netlink messages and calls back when that changes.
 * start opens a netlink socket subscribed to link and address events and a wake pipe, then runs
 * watch on its own thread. Each message only triggers a fresh check, and a changed result is
 * posted to the run loop start was called on. stop writes to the pipe to end the thread, joins it
 * and drops the callback; the destructor calls stop.
 */
#include "platform/net/reachability.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/device/device.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/log.h"

namespace platform {

Reachability::Reachability(std::string target) : target_(std::move(target)) {}

Reachability::~Reachability() { stop(); }

std::shared_ptr<Reachability> Reachability::forInternetConnection() { return std::make_shared<Reachability>(""); }
std::shared_ptr<Reachability> Reachability::forHostName(const std::string& host) {
  return host.empty() ? nullptr : std::make_shared<Reachability>(host);
}
std::shared_ptr<Reachability> Reachability::forAddress(const std::string& address) {
  return address.empty() ? nullptr : std::make_shared<Reachability>(address);
}

std::optional<uint32_t> Reachability::currentFlags() {
  bool lan = false, wwan = false;
  for (const auto& address : Device::interfaceAddresses()) {
    if (!address.up || address.role == InterfaceRole::Loopback) continue;
    // IPv6 addresses beginning with fe80 are link-local.
    if (address.ipv6 && address.address.rfind("fe80", 0) == 0) continue;  // link-local only reaches the link
    (address.role == InterfaceRole::Wwan ? wwan : lan) = true;
  }
  // Any LAN interface wins: the result then carries kReachable alone, even when a WWAN interface
  // is also up.
  if (lan) return kReachable;
  if (wwan) return kReachable | kIsWWAN;
  return 0u;
}

std::optional<uint32_t> Reachability::flags() const { return currentFlags(); }

bool Reachability::start(Callback callback) {
  // Calling start again ends the previous watcher first.
  stop();
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    logError("reachability: cannot open a netlink socket");
    return false;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
    logError("reachability: cannot listen for interface changes");
    ::close(fd);
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
  }
  RunLoop* loop = &RunLoop::current();
  // watch uses weak_from_this, so the object must be owned by a shared_ptr, as the factory
  // functions make it.
  watcher_ = std::thread([this, fd, loop, wakeFd = wakePipe_[0]] { watch(fd, wakeFd, loop); });
  return true;
}

void Reachability::stop() {
  if (!watcher_.joinable()) return;
  [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], "x", 1);
  watcher_.join();
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
  wakePipe_[0] = wakePipe_[1] = -1;
  std::lock_guard lock(mutex_);
  callback_ = nullptr;
}

void Reachability::watch(int socket, int wakeFd, RunLoop* loop) {
  // The baseline is taken when the thread starts, so only later changes are reported, never the
  // initial state.
  std::optional<uint32_t> last = currentFlags();
  char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the pipe, including a hang-up, ends the loop.
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    if (::recv(socket, buffer, sizeof(buffer), 0) <= 0) continue;  // the content only says "something changed"
    auto now = currentFlags();
    if (now == last) continue;
    last = now;
    uint32_t value = now.value_or(0);
    std::weak_ptr<Reachability> weak = weak_from_this();
    // The callback runs on the loop's thread. The weak pointer drops posts that arrive after the
    // object is gone. Copying the callback under the lock lets stop clear it while a post is
    // pending.
    loop->perform([weak, value] {
      auto self = weak.lock();
      if (!self) return;
      Callback callback;
      {
        std::lock_guard lock(self->mutex_);
        callback = self->callback_;
      }
      if (callback) callback(value);
    });
  }
  ::close(socket);
}

}  // namespace platform
