#pragma once
// Reads HTTP/1.1 requests from one connection, one after another, within limits that hold
// while reading: the head's size and number of headers, the body's size for every framing
// (Content-Length, checked before anything of the body is read, and chunked, checked chunk by
// chunk), and time. A request must arrive within `grace` of its first byte plus one second for
// every `minBytesPerSecond` bytes it has delivered, so a client that trickles its head or body
// loses its connection instead of holding a worker. Nothing of a header is decoded.

#include <chrono>
#include <cstddef>
#include <string>

#include "tools/collector/http/byte_stream.h"
#include "tools/collector/http/http_message.h"

namespace collector::http {

struct ReadLimits {
  size_t maxHeadBytes = 16 * 1024;
  size_t maxHeaders = 100;
  size_t maxBodyBytes = 1024 * 1024;
  std::chrono::milliseconds grace{10'000};
  size_t minBytesPerSecond = 1024;
};

struct ReadOutcome {
  enum class Kind {
    Request,    // `request` is whole
    NoRequest,  // the connection ended, idled out or the server is stopping before a request began
    Refused,    // answer `status` with `reason`, then close: what follows cannot be trusted
  } kind = Kind::NoRequest;
  HttpRequest request;  // for Refused: the method and path when they were read
  int status = 0;
  std::string reason;  // for Refused; for NoRequest why a begun request was abandoned (else empty)
};

class RequestReader {
 public:
  RequestReader(ByteStream& stream, ReadLimits limits) : stream_(stream), limits_(limits) {}

  // Waits until `idleDeadline` (or until `wake` is readable) for the next request to begin,
  // then reads it whole.
  ReadOutcome next(SteadyClock::time_point idleDeadline, int wake);

  // Reads and drops whatever the client still sends, until it closes, `deadline` passes or
  // `maxBytes` were dropped: an answer sent before the whole request was read then reaches the
  // client instead of being lost to a reset.
  void drain(SteadyClock::time_point deadline, size_t maxBytes);

 private:
  enum class Fill { Ok, Closed, TimedOut, Failed };
  enum class Line { Whole, Partial, TooLong };

  // Reads more into the buffer by the request's deadline.
  Fill fill();
  SteadyClock::time_point requestDeadline() const;
  // The next line (without its line ending) when one is whole in the buffer and no longer
  // than `limit`.
  Line takeLine(std::string& line, size_t limit);
  // Reads lines until a whole one is there; false (with `outcome` set) when it cannot.
  bool nextLine(ReadOutcome& outcome, std::string& line, size_t limit, int tooLongStatus, const std::string& tooLong);
  bool readHead(ReadOutcome& outcome);
  bool readFraming(ReadOutcome& outcome, bool& chunked, size_t& length);
  bool readChunked(ReadOutcome& outcome);
  bool readFixed(ReadOutcome& outcome, size_t length);
  void refuse(ReadOutcome& outcome, int status, std::string reason);
  void abandon(ReadOutcome& outcome, Fill fill);
  size_t buffered() const { return buffer_.size() - start_; }

  ByteStream& stream_;
  ReadLimits limits_;
  std::string buffer_;
  size_t start_ = 0;  // where the unread bytes of buffer_ begin
  SteadyClock::time_point requestStart_;
  size_t requestBytes_ = 0;  // bytes of this request read so far
};

}  // namespace collector::http
