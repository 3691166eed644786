#pragma once
// Reachability: whether the network can be reached, and how, as the phone reports it: a set of
// flag bits computed from the machine's interfaces (a LAN interface that is up with an address
// makes the network reachable; when only WWAN interfaces are, IsWWAN is set too). Changes are
// watched through a netlink route socket and reported on the run loop of the thread that started
// the notifier.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

class RunLoop;

class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  // Flag bits (the phone's values).
  static constexpr uint32_t kTransientConnection = 1;
  static constexpr uint32_t kReachable = 2;
  static constexpr uint32_t kConnectionRequired = 4;
  static constexpr uint32_t kConnectionOnTraffic = 8;
  static constexpr uint32_t kInterventionRequired = 0x10;
  static constexpr uint32_t kConnectionOnDemand = 0x20;
  static constexpr uint32_t kIsLocalAddress = 0x10000;
  static constexpr uint32_t kIsDirect = 0x20000;
  static constexpr uint32_t kIsWWAN = 0x40000;

  using Callback = std::function<void(uint32_t flags)>;

  // Targets: the internet as a whole, a host, or an address. All read the same interface state.
  static std::shared_ptr<Reachability> forInternetConnection();
  static std::shared_ptr<Reachability> forHostName(const std::string& host);
  static std::shared_ptr<Reachability> forAddress(const std::string& address);

  // The current flags; nothing when the interfaces cannot be read.
  std::optional<uint32_t> flags() const;
  static std::optional<uint32_t> currentFlags();

  // Starts watching; `callback` runs on the calling thread's run loop after each change of the
  // flags. False when the netlink socket cannot be opened.
  bool start(Callback callback);
  void stop();

  explicit Reachability(std::string target);
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

 private:
  void watch(int socket, int wakeFd, RunLoop* loop);

  std::string target_;
  std::mutex mutex_;
  Callback callback_;
  std::thread watcher_;
  int wakePipe_[2] = {-1, -1};
};

}  // namespace platform
