/*
 * Implements the deadline-bound byte streams. PlainStream calls recv and send directly on the
 * non-blocking socket; TlsStream goes through an OpenSSL session put in accept state on the same
 * descriptor. Both retry their call each time waitFor reports the socket ready, so every wait is a
 * poll limited by the caller's deadline and, for reads, by an optional wake-up descriptor. After a
 * fatal TLS error TlsStream marks itself broken, so later writes and its close_notify are skipped.
 * makeServerTlsContext builds the SSL_CTX that a listener hands to each TlsStream.
 */
#include "tools/collector/http/byte_stream.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace collector::http {

namespace {

// Turns a deadline into a poll timeout: 0 once it has passed, otherwise the milliseconds left,
// capped at 60 seconds. waitFor polls again after a capped wait, so a deadline two minutes away
// takes more than one poll rather than overflowing an int.
int millisecondsUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Describes the oldest queued OpenSSL error, then empties the queue so that a later SSL_get_error
// is not misled by stale entries.
std::string tlsErrorText() {
  char detail[256] = "";
  unsigned long code = ERR_get_error();
  if (code != 0) ERR_error_string_n(code, detail, sizeof(detail));
  ERR_clear_error();
  return code != 0 ? detail : "the connection ended";
}

class PlainStream : public ByteStream {
 public:
  explicit PlainStream(int fd) : ByteStream(fd) {}

  // Loops until recv gives data or end of stream. EINTR retries at once, and EAGAIN waits through
  // waitFor and then retries; any other errno is Failed. Because waitFor checks the wake
  // descriptor first, a stop is reported as Woken even when bytes arrived meanwhile.
  ReadResult read(char* into, size_t size, SteadyClock::time_point deadline, int wake) override {
    for (;;) {
      ssize_t n = ::recv(fd_, into, size, 0);
      if (n > 0) return {ReadStatus::Data, static_cast<size_t>(n)};
      if (n == 0) return {ReadStatus::Closed, 0};
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {ReadStatus::Failed, 0};
      int ready = waitFor(POLLIN, deadline, wake);
      if (ready == 0) return {ReadStatus::TimedOut, 0};
      if (ready == 2) return {ReadStatus::Woken, 0};
      if (ready < 0) return {ReadStatus::Failed, 0};
    }
  }

  bool writeAll(std::string_view bytes, SteadyClock::time_point deadline) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a write to a connection the client has closed fail with an error
      // instead of raising SIGPIPE in the process.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // The write wait ignores the wake descriptor, so an answer already under way ends only when
      // it is done or its deadline passes; stop() does not cut it short.
      if (waitFor(POLLOUT, deadline, -1) != 1) return false;
    }
    return true;
  }

  // The deadline is not needed here: shutdown sends the FIN without waiting.
  void finishSending(SteadyClock::time_point) override { ::shutdown(fd_, SHUT_WR); }
};

}  // namespace

ByteStream::~ByteStream() { ::close(fd_); }

// POLLHUP and POLLERR also count as ready, so the caller's next recv, send or SSL call surfaces
// the error itself. A poll that times out before the deadline (because of the 60-second cap) just
// loops, and only a deadline that has passed yields 0.
int ByteStream::waitFor(short events, SteadyClock::time_point deadline, int wake) const {
  for (;;) {
    pollfd fds[2] = {{fd_, events, 0}, {wake, POLLIN, 0}};
    int polled = ::poll(fds, wake >= 0 ? 2 : 1, millisecondsUntil(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return -1;
    if (wake >= 0 && (fds[1].revents & POLLIN)) return 2;
    if (fds[0].revents & (events | POLLHUP | POLLERR)) return 1;
    if (SteadyClock::now() >= deadline) return 0;
  }
}

std::unique_ptr<ByteStream> plainStream(int fd) { return std::make_unique<PlainStream>(fd); }

TlsStream::TlsStream(int fd, SSL_CTX* context) : ByteStream(fd), ssl_(SSL_new(context)) {
  if (!ssl_) throw std::runtime_error("SSL_new failed: " + tlsErrorText());
  SSL_set_fd(ssl_, fd);
  // Accept state makes this the server side of the session; the handshake itself runs later, in
  // handshake().
  SSL_set_accept_state(ssl_);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

bool TlsStream::handshake(SteadyClock::time_point deadline, std::string& problem) {
  for (;;) {
    ERR_clear_error();
    int done = SSL_do_handshake(ssl_);
    if (done == 1) return true;
    int error = SSL_get_error(ssl_, done);
    // OpenSSL reports what it needs to make progress: WANT_READ waits for input and WANT_WRITE for
    // room to send. Any other error code is final.
    short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (events == 0) {
      broken_ = true;
      problem = "TLS handshake failed: " + tlsErrorText();
      return false;
    }
    // No wake descriptor is passed, so only the deadline bounds the handshake.
    int ready = waitFor(events, deadline, -1);
    if (ready != 1) {
      broken_ = true;
      problem = ready == 0 ? "TLS handshake timed out" : "TLS handshake failed";
      return false;
    }
  }
}

ReadResult TlsStream::read(char* into, size_t size, SteadyClock::time_point deadline, int wake) {
  if (broken_) return {ReadStatus::Failed, 0};
  for (;;) {
    ERR_clear_error();
    size_t count = 0;
    int done = SSL_read_ex(ssl_, into, size, &count);
    if (done == 1) return {ReadStatus::Data, count};
    int error = SSL_get_error(ssl_, done);
    // ZERO_RETURN means the client sent close_notify, which is a clean end of the session.
    if (error == SSL_ERROR_ZERO_RETURN) return {ReadStatus::Closed, 0};
    short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (events == 0) {
      // A client that drops the TCP connection without close_notify ends here too.
      broken_ = true;
      ERR_clear_error();
      return {error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL ? ReadStatus::Closed : ReadStatus::Failed, 0};
    }
    int ready = waitFor(events, deadline, wake);
    if (ready == 0) return {ReadStatus::TimedOut, 0};
    if (ready == 2) return {ReadStatus::Woken, 0};
    if (ready < 0) return {ReadStatus::Failed, 0};
  }
}

bool TlsStream::writeAll(std::string_view bytes, SteadyClock::time_point deadline) {
  if (broken_) return false;
  while (!bytes.empty()) {
    ERR_clear_error();
    size_t count = 0;
    // With SSL_MODE_ENABLE_PARTIAL_WRITE set by makeServerTlsContext, count may be less than the
    // size, and the loop resumes with the rest.
    int done = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &count);
    if (done == 1) {
      bytes.remove_prefix(count);
      continue;
    }
    int error = SSL_get_error(ssl_, done);
    short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    // A failed or timed-out write leaves the session in an unknown state, so broken_ is set and
    // finishSending will not attempt a close_notify.
    if (events == 0 || waitFor(events, deadline, -1) != 1) {
      broken_ = true;
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

void TlsStream::finishSending(SteadyClock::time_point deadline) {
  if (!broken_) {
    // One close_notify; the client's answer to it is not awaited.
    for (;;) {
      ERR_clear_error();
      // SSL_shutdown returns 0 once our close_notify is sent, and 1 when the client's was already
      // received; both end the loop. A negative result is retried only for WANT_WRITE, and only
      // once there is room to send.
      int done = SSL_shutdown(ssl_);
      if (done >= 0) break;
      int error = SSL_get_error(ssl_, done);
      if (error != SSL_ERROR_WANT_WRITE || waitFor(POLLOUT, deadline, -1) != 1) break;
    }
    ERR_clear_error();
  }
  ::shutdown(fd_, SHUT_WR);
}

TlsContext makeServerTlsContext(const std::string& certificateChain, const std::string& privateKey) {
  TlsContext context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  if (!context) throw std::runtime_error("cannot make a TLS context: " + tlsErrorText());
  // Besides the 1.2 minimum, compression and renegotiation are switched off.
  // ACCEPT_MOVING_WRITE_BUFFER lets a retried SSL_write_ex pass the advanced pointer of writeAll's
  // bytes instead of the same address.
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Partial writes let writeAll continue from where a full socket stopped it.
  SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(context.get(), certificateChain.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), privateKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context.get()) != 1) {
    // The OpenSSL detail is discarded here, so the message names only the two files.
    ERR_clear_error();
    throw std::runtime_error("cannot serve with the certificate " + certificateChain + " and the key " + privateKey);
  }
  return context;
}

}  // namespace collector::http
