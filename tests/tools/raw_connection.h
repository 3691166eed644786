#pragma once
// A client connection that sends exactly the bytes a test gives it, over TLS (the server's
// certificate is not checked: the test started the server) or plain TCP, to 127.0.0.1. For
// requests no well-behaved client would send: trickled, malformed, oversized, chunked.

#include <openssl/ssl.h>

#include <string>
#include <string_view>

namespace collector_test {

class RawConnection {
 public:
  // Connects (and shakes hands, with TLS); throws std::runtime_error when it cannot.
  RawConnection(int port, bool tls);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the server closed or reset the connection.
  bool send(std::string_view bytes);
  // What arrives until the server closes the connection or `seconds` pass.
  std::string readUntilClosed(double seconds);
  // Whether the server closes the connection within `seconds` (without sending anything).
  bool closedWithin(double seconds);
  // The first answer: what arrived once its head and the Content-Length of body are in.
  std::string readAnswer(double seconds);

 private:
  // Bytes read (0 when the server closed, -1 on a timeout or error).
  int readSome(char* into, int size, double seconds);

  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

// The status code of an answer ("HTTP/1.1 413 ..." -> 413), 0 when there is none.
int statusOf(const std::string& answer);

}  // namespace collector_test
