#pragma once
// A TCP line for tests between a client and the servers behind it that can be made to fail the
// way networks do. Each new connection takes the next step of the current cycle: relayed byte for
// byte to a port on 127.0.0.1, reset at once (an RST, as a crashed peer or a firewall sends), or
// held open without a byte of answer (a server that stalls) until heal() or the line's end.
// Any thread; the destructor closes every connection and joins its threads.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace reliability_testing {

struct LineStep {
  enum Kind { kRelay, kReset, kStall } kind = kRelay;
  int port = 0;  // where a relay goes
};

class FaultyLine {
 public:
  // Listens on 127.0.0.1 on a free port; relays to `port` until told otherwise.
  explicit FaultyLine(int port);
  ~FaultyLine();
  FaultyLine(const FaultyLine&) = delete;
  FaultyLine& operator=(const FaultyLine&) = delete;

  int port() const { return port_; }
  void setCycle(std::vector<LineStep> cycle);
  // Back to relaying to `port`, closing every connection made so far (held ones included), so
  // nothing the faults left open lingers.
  void heal(int port);
  size_t connections() const { return connections_; }

 private:
  void acceptLoop();
  void serve(int client, LineStep step, size_t generation);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> generation_{0};
  std::atomic<size_t> connections_{0};
  std::mutex mutex_;
  std::vector<LineStep> cycle_;
  size_t next_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace reliability_testing
