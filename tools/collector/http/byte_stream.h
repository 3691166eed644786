#pragma once
// A connection's bytes, plain or through TLS, read and written against deadlines so that no
// client can hold a worker longer than the server allows. The socket is non-blocking; every
// wait is a poll bounded by the deadline (and, for the wait for a new request, by a wake-up
// descriptor that the server signals when it stops).

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace collector::http {

using SteadyClock = std::chrono::steady_clock;

enum class ReadStatus {
  Data,      // some bytes were read
  Closed,    // the client closed its side (or the TLS session ended)
  TimedOut,  // the deadline passed first
  Woken,     // the wake-up descriptor became readable (only when one was given)
  Failed,    // a socket or TLS error
};

struct ReadResult {
  ReadStatus status = ReadStatus::Failed;
  size_t count = 0;
};

class ByteStream {
 public:
  virtual ~ByteStream();
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Reads what is there (at most `size` bytes), waiting until `deadline` for something.
  // `wake` (-1 for none) ends the wait with Woken when it becomes readable.
  virtual ReadResult read(char* into, size_t size, SteadyClock::time_point deadline, int wake = -1) = 0;
  // Writes all of `bytes` by `deadline`; false when it cannot.
  virtual bool writeAll(std::string_view bytes, SteadyClock::time_point deadline) = 0;
  // Ends the sending side in an orderly way (a TLS close_notify, then the socket's FIN), after
  // which read() only sees what the client still sends.
  virtual void finishSending(SteadyClock::time_point deadline) = 0;

  int fd() const { return fd_; }

 protected:
  explicit ByteStream(int fd) : fd_(fd) {}
  // Waits for `events` on the socket; 1 ready, 0 timed out, -1 error, 2 woken.
  int waitFor(short events, SteadyClock::time_point deadline, int wake) const;

  int fd_;  // owned: closed by the destructor
};

std::unique_ptr<ByteStream> plainStream(int fd);

// A server-side TLS connection over `fd`: the handshake is done by handshake().
class TlsStream : public ByteStream {
 public:
  TlsStream(int fd, SSL_CTX* context);
  ~TlsStream() override;

  // The TLS handshake, by `deadline`; false (with the reason in `problem`) when it fails.
  bool handshake(SteadyClock::time_point deadline, std::string& problem);

  ReadResult read(char* into, size_t size, SteadyClock::time_point deadline, int wake = -1) override;
  bool writeAll(std::string_view bytes, SteadyClock::time_point deadline) override;
  void finishSending(SteadyClock::time_point deadline) override;

 private:
  SSL* ssl_;
  bool broken_ = false;  // after a fatal TLS error nothing more may be sent
};

// A server TLS context with the certificate chain and key of these files (TLS 1.2 and later).
// Throws std::runtime_error when they cannot be used.
using TlsContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
TlsContext makeServerTlsContext(const std::string& certificateChain, const std::string& privateKey);

}  // namespace collector::http
