#pragma once
// A small HTTP/1.1 server for the collector: one thread per connection, so a slow or idle
// client never holds up another; bounds on the connections in all and from one address; the
// limits of RequestReader on every request; answers written against a deadline. Several
// listeners (TLS or plain) can share it, each with its own handler. Every request is logged in
// one line after its answer went out: "ADDRESS METHOD PATH STATUS NOTE".
//
// stop() may come from any thread at any time, even before serve() runs: the listeners close at
// once, idle connections close, requests in flight are read, answered and logged, and then
// serve() returns.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/collector/http/byte_stream.h"
#include "tools/collector/http/http_message.h"
#include "tools/collector/http/request_reader.h"

namespace collector::http {

struct ServerSettings {
  ReadLimits limits;
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idleTimeout{5'000};
  // How long an answer may take to be taken by the client.
  std::chrono::milliseconds writeTimeout{10'000};
  size_t requestsPerConnection = 1000;
  size_t maxConnections = 1024;
  size_t maxConnectionsPerAddress = 64;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit HttpServer(ServerSettings settings);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on `host` and `port` (0 picks a free port), with TLS when `tls` is given (it must
  // outlive the server). Returns the bound port; throws std::runtime_error when it cannot.
  int listen(const std::string& host, int port, SSL_CTX* tls, Handler handler);
  void serve();
  void stop();

 private:
  struct Listener {
    int fd = -1;
    SSL_CTX* tls = nullptr;
    Handler handler;
  };
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void accept(const Listener& listener);
  void runConnection(int fd, const Listener& listener, std::string address, bool loopback);
  void serveRequests(ByteStream& stream, const Listener& listener, const std::string& address, bool loopback);
  bool send(ByteStream& stream, const HttpResponse& response, bool keepAlive);
  void reap(bool all);

  ServerSettings settings_;
  std::vector<Listener> listeners_;
  int wakeRead_ = -1, wakeWrite_ = -1;  // readable once stop() was called
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::map<std::string, size_t> perAddress_;
  size_t open_ = 0;
};

}  // namespace collector::http
