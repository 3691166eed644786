/*
 * Parses HTTP/1.1 requests from a ByteStream into HttpRequest values. next() waits for a first
 * byte; then readHead, readFraming and readFixed or readChunked take lines and bytes from buffer_,
 * starting at start_, while fill() tops the buffer up from the stream. Bytes after one request
 * stay in buffer_ for the next, so pipelined requests need no extra read. While a request is being
 * read, every read runs against requestDeadline(), which grows with the bytes received. Any breach
 * of the limits becomes a Refused outcome that carries the status to answer with.
 */
#include "tools/collector/http/request_reader.h"

#include <algorithm>
#include <charconv>

namespace collector::http {

namespace {

// Each fill() grows the buffer by this much for one read; drain uses a stack buffer of the same
// size.
constexpr size_t kReadSize = 16 * 1024;
// Limits a chunk-size line, extensions included, before its newline.
constexpr size_t kChunkLineLimit = 1024;

// A method or header name may hold only letters, digits and these symbols; "Content-Type" passes
// and "Content Type" fails on the space.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar); }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Visible characters, spaces and tabs, and bytes above 127 (which are passed on as they are).
bool isFieldValue(std::string_view text) {
  // Tab and bytes 0x20 to 0xFF except DEL are accepted, so CR, LF or NUL in a value gets the
  // request refused.
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
  });
}

// Compares through sameName, so "Chunked" and "CHUNKED" both match "chunked".
bool lowerEquals(std::string_view text, std::string_view lowerCase) { return sameName(text, lowerCase); }

// A Content-Length value: one number, or the same number repeated in a list.
bool readLength(std::string_view text, size_t& length) {
  // Each item must consist of digits only, since from_chars takes no sign and the spaces are
  // trimmed. "12" and "12, 12" give 12, while "12, 13", "", "1,", "+12" and values too large for
  // size_t fail.
  bool any = false;
  while (true) {
    auto comma = text.find(',');
    std::string_view item = trimmed(text.substr(0, comma));
    size_t value = 0;
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (item.empty() || error != std::errc() || end != item.data() + item.size()) return false;
    if (any && value != length) return false;
    length = value;
    any = true;
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

// The read deadline grows with what has arrived: grace plus one second for every minBytesPerSecond
// bytes. With minBytesPerSecond at 1000, for example, 5000 bytes received give grace + 5 s after
// requestStart_. minBytesPerSecond must not be zero.
SteadyClock::time_point RequestReader::requestDeadline() const {
  auto earned = std::chrono::milliseconds(requestBytes_ * 1000 / limits_.minBytesPerSecond);
  return requestStart_ + limits_.grace + earned;
}

RequestReader::Fill RequestReader::fill() {
  // Once at least half the buffer has been consumed, the consumed prefix is dropped. The buffer
  // then does not grow with every request on a long connection, and copying stays rare.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  size_t old = buffer_.size();
  buffer_.resize(old + kReadSize);
  // No wake descriptor is passed: once a request has begun, stop() does not interrupt it, and only
  // requestDeadline() limits it.
  ReadResult result = stream_.read(buffer_.data() + old, kReadSize, requestDeadline());
  // The buffer shrinks back to the bytes actually read, which is zero for any status but Data.
  buffer_.resize(old + result.count);
  requestBytes_ += result.count;
  switch (result.status) {
    case ReadStatus::Data:
      return Fill::Ok;
    case ReadStatus::Closed:
      return Fill::Closed;
    case ReadStatus::TimedOut:
      return Fill::TimedOut;
    // Woken cannot occur without a wake descriptor, so this branch means Failed.
    default:
      return Fill::Failed;
  }
}

// `limit` counts the line without its '\n' but with any '\r'. When no newline has arrived yet,
// more than `limit` buffered bytes is already TooLong, with no wait for more. With limit 1, "\r\n"
// is Whole and yields "", while "x\r\n" is TooLong.
RequestReader::Line RequestReader::takeLine(std::string& line, size_t limit) {
  auto end = buffer_.find('\n', start_);
  if (end == std::string::npos) return buffered() > limit ? Line::TooLong : Line::Partial;
  size_t length = end - start_;
  if (length > limit) return Line::TooLong;
  line.assign(buffer_, start_, length);
  // A line ended by a bare '\n' is accepted too.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  start_ = end + 1;
  return Line::Whole;
}

void RequestReader::refuse(ReadOutcome& outcome, int status, std::string reason) {
  outcome.kind = ReadOutcome::Kind::Refused;
  outcome.status = status;
  outcome.reason = std::move(reason);
}

// A timeout in the middle of a request still gets a 408 answer. A closed or failed connection
// cannot take an answer, so it becomes NoRequest with a reason that serveRequests logs.
void RequestReader::abandon(ReadOutcome& outcome, Fill fill) {
  if (fill == Fill::TimedOut) {
    refuse(outcome, 408, "the request did not arrive in time");
    return;
  }
  outcome.kind = ReadOutcome::Kind::NoRequest;
  outcome.reason = fill == Fill::Closed ? "the client closed the connection within a request"
                                        : "the connection failed within a request";
}

// Alternates takeLine and fill until a whole line is buffered, the line exceeds `limit`, or the
// stream stops giving data.
bool RequestReader::nextLine(ReadOutcome& outcome, std::string& line, size_t limit, int tooLongStatus,
                             const std::string& tooLong) {
  for (;;) {
    switch (takeLine(line, limit)) {
      case Line::Whole:
        return true;
      case Line::TooLong:
        refuse(outcome, tooLongStatus, tooLong);
        return false;
      case Line::Partial:
        break;
    }
    if (Fill fill = this->fill(); fill != Fill::Ok) {
      abandon(outcome, fill);
      return false;
    }
  }
}

ReadOutcome RequestReader::next(SteadyClock::time_point idleDeadline, int wake) {
  ReadOutcome outcome;
  // Empty lines between requests are allowed and skipped.
  for (;;) {
    while (start_ < buffer_.size() && (buffer_[start_] == '\r' || buffer_[start_] == '\n')) ++start_;
    if (start_ < buffer_.size()) break;
    // Once everything buffered has been consumed, the buffer is reset and one read waits for the
    // next request. That read uses the idle deadline and the wake descriptor, not requestDeadline.
    buffer_.clear();
    start_ = 0;
    buffer_.resize(kReadSize);
    ReadResult result = stream_.read(buffer_.data(), kReadSize, idleDeadline, wake);
    buffer_.resize(result.count);
    if (result.status != ReadStatus::Data) return outcome;  // NoRequest: closed, idle, stopping
  }
  // The rate clock starts at the first byte of the request, and bytes already buffered from a
  // pipelined read count as received.
  requestStart_ = SteadyClock::now();
  requestBytes_ = buffered();
  if (!readHead(outcome)) return outcome;
  bool chunked = false;
  size_t length = 0;
  if (!readFraming(outcome, chunked, length)) return outcome;
  // The kind becomes Request only after the whole body has been read; every failure path above has
  // already set Refused or NoRequest.
  if (chunked ? readChunked(outcome) : readFixed(outcome, length)) outcome.kind = ReadOutcome::Kind::Request;
  return outcome;
}

bool RequestReader::readHead(ReadOutcome& outcome) {
  HttpRequest& request = outcome.request;
  size_t headStart = start_;
  // Bytes left for the head: each line taken moves start_, so the request line and all header
  // lines together stay within maxHeadBytes. With 8192 allowed and a request line of 100 bytes
  // including its CRLF, the headers get 8092.
  auto headLeft = [&] {
    size_t used = start_ - headStart;
    return used >= limits_.maxHeadBytes ? 0 : limits_.maxHeadBytes - used;
  };
  const std::string headTooLong = "the request head is larger than " + std::to_string(limits_.maxHeadBytes) + " bytes";
  std::string line;
  if (!nextLine(outcome, line, headLeft(), 431, headTooLong)) return false;
  auto firstSpace = line.find(' ');
  auto lastSpace = line.rfind(' ');
  // Exactly two spaces are required: the first and last space must differ, with no other space
  // between them. "GET /a?b=1 HTTP/1.1" splits into GET, /a?b=1 and HTTP/1.1.
  if (firstSpace == std::string::npos || firstSpace == lastSpace || line.find(' ', firstSpace + 1) != lastSpace) {
    refuse(outcome, 400, "the request line is not METHOD TARGET HTTP/1.1");
    return false;
  }
  std::string method = line.substr(0, firstSpace);
  std::string target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  std::string version = line.substr(lastSpace + 1);
  // Only targets that begin with '/' and contain no spaces or control bytes are served.
  if (!isToken(method) || target.empty() || target.front() != '/' ||
      !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c != 0x7f; })) {
    refuse(outcome, 400, "the request line is not METHOD TARGET HTTP/1.1");
    return false;
  }
  request.method = method;
  request.target = target;
  auto question = target.find('?');
  request.path = target.substr(0, question);
  // For "/a?b=1" the path is "/a" and the query "b=1"; without a '?' the query is empty.
  request.query = question == std::string::npos ? "" : target.substr(question + 1);
  if (version == "HTTP/1.1" || version == "HTTP/1.0") {
    request.minorVersion = version.back() - '0';
  } else {
    // Any other HTTP/ version, such as HTTP/2.0, gets 505; a version without that prefix gets 400.
    refuse(outcome, version.rfind("HTTP/", 0) == 0 ? 505 : 400, "HTTP version " + version + " is not served");
    return false;
  }

  for (;;) {
    if (!nextLine(outcome, line, headLeft(), 431, headTooLong)) return false;
    if (line.empty()) return true;
    if (line.front() == ' ' || line.front() == '\t') {
      refuse(outcome, 400, "a header line is folded");
      return false;
    }
    auto colon = line.find(':');
    // With no colon the name is empty and fails isToken, so a line such as "foo" is refused. A
    // space before the colon fails isToken too.
    std::string_view name(line.data(), colon == std::string::npos ? 0 : colon);
    if (!isToken(name)) {
      refuse(outcome, 400, "a header line is not NAME: VALUE");
      return false;
    }
    std::string_view value = trimmed(std::string_view(line).substr(colon + 1));
    if (!isFieldValue(value)) {
      refuse(outcome, 400, "header " + std::string(name) + " holds a control character");
      return false;
    }
    // The count is checked before adding, so a request may hold exactly maxHeaders headers.
    if (request.headers.size() == limits_.maxHeaders) {
      refuse(outcome, 431, "more than " + std::to_string(limits_.maxHeaders) + " headers");
      return false;
    }
    request.headers.emplace_back(std::string(name), std::string(value));
  }
}

bool RequestReader::readFraming(ReadOutcome& outcome, bool& chunked, size_t& length) {
  const HttpRequest& request = outcome.request;
  auto transfer = request.header("Transfer-Encoding");
  auto contentLength = request.header("Content-Length");
  // A request with both is refused outright, since the two headers could frame the body
  // differently.
  if (transfer && contentLength) {
    refuse(outcome, 400, "both Transfer-Encoding and Content-Length");
    return false;
  }
  if (transfer) {
    // header() joins repeated lines, so two Transfer-Encoding lines read as "chunked, chunked" and
    // are refused with 501, like any list of codings.
    if (!lowerEquals(trimmed(*transfer), "chunked")) {
      refuse(outcome, 501, "transfer coding " + *transfer + " is not supported");
      return false;
    }
    chunked = true;
  } else if (contentLength) {
    // Two differing Content-Length headers join into "5, 6" and fail readLength. With neither
    // framing header, length stays 0 and the request has no body.
    if (!readLength(*contentLength, length)) {
      refuse(outcome, 400, "Content-Length is not a number of bytes");
      return false;
    }
    if (length > limits_.maxBodyBytes) {
      refuse(outcome, 413, "the body is larger than " + std::to_string(limits_.maxBodyBytes) + " bytes");
      return false;
    }
  }
  if (auto expect = request.header("Expect")) {
    if (!lowerEquals(trimmed(*expect), "100-continue")) {
      refuse(outcome, 417, "expectation " + *expect + " is not supported");
      return false;
    }
    // The client waits for this before it sends the body.
    bool bodyFollows = chunked || length > 0;
    // 100 Continue goes only to HTTP/1.1 clients with a body pending, and only when no body byte
    // has arrived yet; a client that is already sending does not need it.
    if (bodyFollows && request.minorVersion == 1 && buffered() == 0 &&
        !stream_.writeAll("HTTP/1.1 100 Continue\r\n\r\n", requestDeadline())) {
      outcome.kind = ReadOutcome::Kind::NoRequest;
      outcome.reason = "the connection failed within a request";
      return false;
    }
  }
  return true;
}

bool RequestReader::readFixed(ReadOutcome& outcome, size_t length) {
  std::string& body = outcome.request.body;
  // In chunked mode `length` is the cumulative target: the body so far plus the new chunk.
  body.reserve(length);
  for (;;) {
    // Takes only what the body still needs from the buffer, leaving any following bytes (the next
    // chunk line or the next pipelined request) in place.
    size_t take = std::min(length - body.size(), buffered());
    body.append(buffer_, start_, take);
    start_ += take;
    if (body.size() == length) return true;
    if (Fill fill = this->fill(); fill != Fill::Ok) {
      abandon(outcome, fill);
      return false;
    }
  }
}

bool RequestReader::readChunked(ReadOutcome& outcome) {
  std::string& body = outcome.request.body;
  std::string line;
  for (;;) {
    if (!nextLine(outcome, line, kChunkLineLimit, 400, "a chunk's size line is too long")) return false;
    // Chunk extensions after ';' are ignored, so "1a;name=x" reads as 26.
    std::string_view size = trimmed(std::string_view(line).substr(0, line.find(';')));
    size_t chunk = 0;
    auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), chunk, 16);
    if (size.empty() || error != std::errc() || end != size.data() + size.size()) {
      refuse(outcome, 400, "a chunk's size is not a hexadecimal number");
      return false;
    }
    if (chunk == 0) break;
    // Comparing against the remainder keeps body.size() + chunk from overflowing; a zero chunk has
    // already ended the loop.
    if (chunk > limits_.maxBodyBytes - body.size()) {
      refuse(outcome, 413, "the body is larger than " + std::to_string(limits_.maxBodyBytes) + " bytes");
      return false;
    }
    size_t target = body.size() + chunk;
    if (!readFixed(outcome, target)) return false;
    // This reads the CRLF after the chunk data. A limit of 1 allows only "\r" before the newline,
    // so data beyond the declared size is refused.
    if (!nextLine(outcome, line, 1, 400, "a chunk is longer than its size")) return false;
    if (!line.empty()) {
      refuse(outcome, 400, "a chunk is longer than its size");
      return false;
    }
  }
  // Trailer fields are read and dropped; they count against the head's limit.
  size_t trailerBytes = 0;
  for (;;) {
    size_t before = start_;
    size_t left = limits_.maxHeadBytes > trailerBytes ? limits_.maxHeadBytes - trailerBytes : 0;
    if (!nextLine(outcome, line, left, 431, "the trailer is too long")) return false;
    trailerBytes += start_ - before;
    if (line.empty()) return true;
  }
}

// Reads and discards until the client closes, the deadline passes, a read fails, or maxBytes have
// gone. The last read can overshoot maxBytes by less than kReadSize.
void RequestReader::drain(SteadyClock::time_point deadline, size_t maxBytes) {
  char scratch[kReadSize];
  size_t dropped = 0;
  while (dropped < maxBytes) {
    ReadResult result = stream_.read(scratch, sizeof(scratch), deadline);
    if (result.status != ReadStatus::Data) return;
    dropped += result.count;
  }
}

}  // namespace collector::http
