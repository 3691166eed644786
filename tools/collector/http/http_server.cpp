/*
 * Runs the accept loop and the per-connection threads. serve() polls every listener plus the read
 * end of the wake pipe. Each pending connection is accepted under mutex_, counted against the
 * total and per-address limits, and given a thread that sets up TLS if needed and then runs
 * serveRequests. When a thread ends it releases its counts and marks its Connection done, and reap
 * joins such threads. serveRequests cycles through RequestReader::next, the listener's handler and
 * send until the connection closes, the request count runs out or keep-alive ends. stop() sets
 * stopping_ and makes the wake pipe readable, which ends serve's loop and every idle wait.
 */
#include "tools/collector/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/foundation/log.h"

namespace collector::http {

namespace {

// What an answer refused for its request's form may still let the client send, to be read and
// dropped so that the answer reaches it (see RequestReader::drain).
constexpr auto kDrainTime = std::chrono::seconds(1);
// Together these cap a drain at one second and 4 MiB, whichever comes first.
constexpr size_t kDrainBytes = 4 * 1024 * 1024;

// Formats an IPv4 or IPv6 peer address as text and reports loopback: any 127.x.x.x address, ::1,
// or an IPv4-mapped IPv6 address whose IPv4 part starts with 127. For any other family the text is
// empty.
std::string addressText(const sockaddr_storage& address, bool& loopback) {
  char text[INET6_ADDRSTRLEN] = "";
  loopback = false;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    loopback = (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    loopback =
        IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr) || (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127);
  }
  return text;
}

// 5xx answers are logged as errors, 4xx as warnings and everything else as info.
platform::LogLevel levelFor(int status) {
  return status >= 500   ? platform::LogLevel::Error
         : status >= 400 ? platform::LogLevel::Warning
                         : platform::LogLevel::Info;
}

void logAnswer(const std::string& address, const HttpRequest& request, const HttpResponse& response) {
  // Without a note, the log shows the body's first line, e.g. "internal error" from "internal
  // error\n". Method and path show "-" when a request was refused before its request line was
  // parsed.
  std::string note = response.note.empty() ? response.body.substr(0, response.body.find('\n')) : response.note;
  platform::logf(levelFor(response.status), "%s %s %s %d %s", address.c_str(),
                 request.method.empty() ? "-" : request.method.c_str(),
                 request.path.empty() ? "-" : request.path.c_str(), response.status, note.c_str());
}

// With no Connection header, HTTP/1.1 keeps the connection alive and HTTP/1.0 closes it. The
// header is matched by substring after lowering its case, so "Keep-Alive, Close" closes and
// "keep-alive" keeps an HTTP/1.0 connection open.
bool wantsKeepAlive(const HttpRequest& request) {
  auto connection = request.header("Connection");
  if (!connection) return request.minorVersion == 1;
  // A list of options; "close" or (for HTTP/1.0) "keep-alive" among them decides.
  std::string lowerCase;
  for (char c : *connection) lowerCase += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowerCase.find("close") != std::string::npos) return false;
  return request.minorVersion == 1 || lowerCase.find("keep-alive") != std::string::npos;
}

}  // namespace

HttpServer::HttpServer(ServerSettings settings) : settings_(settings) {
  int ends[2];
  // The pipe is non-blocking so that stop()'s single write never blocks. Its read end is never
  // drained, which keeps it readable for every poll after stop().
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  wakeRead_ = ends[0];
  wakeWrite_ = ends[1];
}

HttpServer::~HttpServer() {
  // The order matters: the threads that reap joins still poll wakeRead_ and refer to listeners_,
  // so both are closed only after every thread has ended. A listener's fd is already -1 if serve()
  // closed it.
  stop();
  reap(true);
  for (auto& listener : listeners_) {
    if (listener.fd >= 0) ::close(listener.fd);
  }
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

int HttpServer::listen(const std::string& host, int port, SSL_CTX* tls, Handler handler) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    throw std::runtime_error("cannot listen on " + host + " port " + service + ": unknown address");
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  // Only the first address getaddrinfo returns is bound, even when the host resolves to several.
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int yes = 1;
  // SO_REUSEADDR lets a restarted server bind a port whose old connections are still in TIME_WAIT.
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) != 0 ||
      ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on " + host + " port " + service + ": " + reason);
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  // The port is read back from the socket, so a request for port 0 returns the port the kernel
  // chose.
  int boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                    : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  // listen() belongs before serve(): serve polls only the listeners present when it starts, and
  // connection threads hold references into listeners_, which a later push_back could move.
  listeners_.push_back({fd, tls, std::move(handler)});
  return boundPort;
}

void HttpServer::serve() {
  std::vector<pollfd> fds;
  // fds[i] matches listeners_[i]; the wake pipe is the last entry and serves only to end the poll
  // early.
  for (const auto& listener : listeners_) fds.push_back({listener.fd, POLLIN, 0});
  fds.push_back({wakeRead_, POLLIN, 0});
  while (!stopping_) {
    // Wakes now and then to join the threads of connections that ended.
    int polled = ::poll(fds.data(), fds.size(), 1000);
    // After EINTR, polled is negative, which skips the accept loop and only reaps.
    if (polled < 0 && errno != EINTR) {
      platform::logf(platform::LogLevel::Error, "poll failed: %s", std::strerror(errno));
      break;
    }
    for (size_t i = 0; polled > 0 && i < listeners_.size() && !stopping_; ++i) {
      if (fds[i].revents & POLLIN) accept(listeners_[i]);
    }
    reap(false);
  }
  // Closing the listeners first stops new connections. reap(true) then waits for the connections
  // in flight, which end after their current answer because stopping_ prevents keep-alive and the
  // wake pipe ends idle waits.
  for (auto& listener : listeners_) {
    ::close(listener.fd);
    listener.fd = -1;
  }
  reap(true);
}

void HttpServer::stop() {
  // exchange makes stop idempotent: only the first caller writes the byte.
  if (stopping_.exchange(true)) return;
  char byte = 1;
  // The pipe stays readable from now on, for every wait that watches it.
  [[maybe_unused]] ssize_t written = ::write(wakeWrite_, &byte, 1);
}

void HttpServer::accept(const Listener& listener) {
  // The listening socket is non-blocking, so the loop accepts every waiting connection and returns
  // at EAGAIN. ECONNABORTED only means a client gave up before it was accepted.
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        platform::logf(platform::LogLevel::Error, "accept failed: %s", std::strerror(errno));
      }
      return;
    }
    bool loopback = false;
    std::string address = addressText(peer, loopback);
    std::lock_guard lock(mutex_);
    // operator[] creates a zero count for a new address. A refusal erases it again, so perAddress_
    // holds only addresses that have open connections.
    size_t& fromAddress = perAddress_[address];
    // For example, with maxConnectionsPerAddress at 64, the 65th simultaneous connection from one
    // address is closed at once, with no HTTP answer.
    if (open_ >= settings_.maxConnections || fromAddress >= settings_.maxConnectionsPerAddress) {
      platform::logf(platform::LogLevel::Warning, "%s connection refused: %zu open from this address, %zu in all",
                     address.c_str(), fromAddress, open_);
      if (fromAddress == 0) perAddress_.erase(address);
      ::close(fd);
      continue;
    }
    ++fromAddress;
    ++open_;
    int one = 1;
    // An answer goes out in two writes at most; without this a reused connection would wait for
    // the client's delayed acknowledgement.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto& connection = connections_.emplace_back(std::make_unique<Connection>());
    Connection* self = connection.get();
    // Undoes the two increments. Every caller holds mutex_: the thread through `ended`, and the
    // catch block through `lock`, which is still in scope.
    auto release = [this, address] {
      if (--perAddress_[address] == 0) perAddress_.erase(address);
      --open_;
    };
    try {
      // The thread starts while mutex_ is held, so its final lock waits until accept has finished
      // with connections_. done becomes true only after the counts are released. The thread keeps
      // a reference to the listener inside listeners_.
      connection->thread = std::thread([this, self, fd, &listener, address, loopback, release] {
        runConnection(fd, listener, address, loopback);
        std::lock_guard ended(mutex_);
        release();
        self->done = true;
      });
    } catch (const std::system_error& error) {
      platform::logf(platform::LogLevel::Error, "%s connection refused: no thread for it (%s)", address.c_str(),
                     error.what());
      ::close(fd);
      release();
      // The failed Connection is still the last entry, because mutex_ kept other threads from
      // changing the list.
      connections_.pop_back();
    }
  }
}

// Finished entries are moved out under the lock and joined outside it, because an ending thread
// needs mutex_ to set done and joining it under the lock could deadlock. With `all` set, every
// connection is taken and reap blocks until each thread has returned.
void HttpServer::reap(bool all) {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (all || (*it)->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (auto& connection : finished) connection->thread.join();
}

// Each stream owns fd and closes it when destroyed, so every way out of this method closes the
// connection, including an exception.
void HttpServer::runConnection(int fd, const Listener& listener, std::string address, bool loopback) {
  try {
    if (!listener.tls) {
      auto stream = plainStream(fd);
      serveRequests(*stream, listener, address, loopback);
      return;
    }
    TlsStream stream(fd, listener.tls);
    std::string problem;
    // The handshake gets the same grace a first request gets. Its failures are logged only at
    // Debug level.
    if (!stream.handshake(SteadyClock::now() + settings_.limits.grace, problem)) {
      platform::logf(platform::LogLevel::Debug, "%s %s", address.c_str(), problem.c_str());
      return;
    }
    serveRequests(stream, listener, address, loopback);
  } catch (const std::exception& error) {
    platform::logf(platform::LogLevel::Error, "%s connection ended: %s", address.c_str(), error.what());
  }
}

void HttpServer::serveRequests(ByteStream& stream, const Listener& listener, const std::string& address,
                               bool loopback) {
  RequestReader reader(stream, settings_.limits);
  for (size_t served = 0; served < settings_.requestsPerConnection; ++served) {
    // A new connection gets limits.grace to send its first request, and later requests on a
    // kept-alive connection get idleTimeout. Passing wakeRead_ lets stop() end either wait at
    // once.
    auto idle = served == 0 ? settings_.limits.grace : settings_.idleTimeout;
    ReadOutcome outcome = reader.next(SteadyClock::now() + idle, wakeRead_);
    HttpRequest& request = outcome.request;
    request.remoteAddress = address;
    request.fromLoopback = loopback;
    // A NoRequest with an empty reason is an ordinary end (client closed, idle timeout, or stop)
    // and is not logged.
    if (outcome.kind == ReadOutcome::Kind::NoRequest) {
      if (!outcome.reason.empty()) {
        platform::logf(platform::LogLevel::Warning, "%s %s", address.c_str(), outcome.reason.c_str());
      }
      return;
    }
    // A refused request is answered and then the connection closes. After the FIN, unread request
    // bytes are drained, because closing a socket with unread input resets the connection and the
    // client could lose the answer.
    if (outcome.kind == ReadOutcome::Kind::Refused) {
      HttpResponse refusal = HttpResponse::text(outcome.status, outcome.reason);
      bool sent = send(stream, refusal, false);
      logAnswer(address, request, refusal);
      if (sent) {
        stream.finishSending(SteadyClock::now() + settings_.writeTimeout);
        reader.drain(SteadyClock::now() + kDrainTime, kDrainBytes);
      }
      return;
    }
    HttpResponse response;
    try {
      response = listener.handler(request);
    } catch (const std::exception& error) {
      // The client sees only "internal error"; the exception text reaches the log line through
      // note.
      response = HttpResponse::text(500, "internal error");
      response.note = std::string("internal error: ") + error.what();
    }
    // Keep-alive ends when the handler asks for it, a stop has begun, this was the last allowed
    // request, or the client's Connection header and version call for closing.
    bool keepAlive =
        !response.closeAfter && !stopping_ && served + 1 < settings_.requestsPerConnection && wantsKeepAlive(request);
    bool sent = send(stream, response, keepAlive);
    logAnswer(address, request, response);
    // After a failed write there is nothing to finish; the stream's destructor closes the socket.
    if (!sent) return;
    if (!keepAlive) {
      stream.finishSending(SteadyClock::now() + settings_.writeTimeout);
      return;
    }
  }
}

bool HttpServer::send(ByteStream& stream, const HttpResponse& response, bool keepAlive) {
  // The head always carries Content-Type, Content-Length and a Connection header that matches
  // keepAlive, with the handler's headers between them; the status line looks like "HTTP/1.1 404
  // Not Found".
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reasonPhrase(response.status)) +
                     "\r\nContent-Type: " + response.contentType +
                     "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  // A single deadline covers both writes of a large answer.
  auto deadline = SteadyClock::now() + settings_.writeTimeout;
  // One write for a small answer, two for a large one (no copy of the body).
  if (response.body.size() <= 16 * 1024) return stream.writeAll(head + response.body, deadline);
  return stream.writeAll(head, deadline) && stream.writeAll(response.body, deadline);
}

}  // namespace collector::http
