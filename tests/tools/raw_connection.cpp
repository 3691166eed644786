/*
 * Opens a TCP connection to the loopback address on the given port, with TLS on top when asked.
 * send pushes out every byte it is given. readSome is the one read step: it waits with poll, then
 * reads one chunk. readUntilClosed, closedWithin and readAnswer each call readSome in a loop under
 * their own deadline. statusOf pulls the status code out of the text that was read.
 */
#include "tests/tools/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace collector_test {

RawConnection::RawConnection(int port, bool tls) {
  // A server that closes while the test still sends must fail the write, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // The destructor does not run when a constructor throws, so the socket, and below it the TLS
    // objects, are freed by hand before each throw.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  if (!tls) return;
  context_ = SSL_CTX_new(TLS_client_method());
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, fd_);
  if (SSL_connect(ssl_) != 1) {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    ::close(fd_);
    throw std::runtime_error("TLS handshake with port " + std::to_string(port) + " failed");
  }
}

RawConnection::~RawConnection() {
  if (ssl_) SSL_free(ssl_);
  if (context_) SSL_CTX_free(context_);
  ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    int n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                 : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    // A write that returns zero or less means the peer is gone. The loop retries only partial
    // writes.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int RawConnection::readSome(char* into, int size, double seconds) {
  // TLS may already hold decrypted bytes that poll cannot see on the socket, so the wait is
  // skipped when SSL_pending reports some.
  if (!ssl_ || SSL_pending(ssl_) == 0) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(seconds * 1000)) <= 0) return -1;
  }
  int n = ssl_ ? SSL_read(ssl_, into, size) : static_cast<int>(::recv(fd_, into, static_cast<size_t>(size), 0));
  if (n > 0) return n;
  // A TLS read that needs more input counts as -1, like a timeout, so callers keep waiting until
  // their deadline.
  if (ssl_ && n < 0 && SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ) return -1;
  return 0;
}

std::string RawConnection::readUntilClosed(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string text;
  char buffer[4096];
  for (;;) {
    double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return text;
    int n = readSome(buffer, sizeof(buffer), left);
    // A read of 0 means the peer closed, while -1 just loops again until the time left runs out.
    if (n == 0) return text;
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
}

bool RawConnection::closedWithin(double seconds) {
  char byte = 0;
  // A byte that arrives, or a timeout, both give false; only a close gives true.
  return readSome(&byte, 1, seconds) == 0;
}

std::string RawConnection::readAnswer(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string text;
  char buffer[4096];
  for (;;) {
    auto headEnd = text.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      auto lengthAt = text.find("Content-Length: ");
      // npos is larger than any headEnd, so a missing Content-Length means a body of 0. With the
      // head ending at 40 and "Content-Length: 5", the answer is complete at 49 bytes.
      size_t length = lengthAt < headEnd ? std::stoul(text.substr(lengthAt + 16)) : 0;
      if (text.size() >= headEnd + 4 + length) return text;
    }
    double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return text;
    int n = readSome(buffer, sizeof(buffer), left);
    if (n == 0) return text;
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
}

int statusOf(const std::string& answer) {
  // The prefix test and the length of 12 make sure the three digits at positions 9 to 11 exist.
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

}  // namespace collector_test
