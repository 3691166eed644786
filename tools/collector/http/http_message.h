#pragma once
// A request as the collector reads it and the answer it sends. Header values are kept exactly
// as the client sent them (no decoding of any kind); names compare without regard to case.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace collector::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Whether two header names are the same (ASCII, any case).
bool sameName(std::string_view a, std::string_view b);

struct HttpRequest {
  std::string method;
  std::string target;    // as sent: path and query
  std::string path;      // the target up to "?"
  std::string query;     // after "?", as sent
  int minorVersion = 1;  // HTTP/1.0 or HTTP/1.1
  HeaderList headers;
  std::string body;
  std::string remoteAddress;  // the client's IP address, as text
  bool fromLoopback = false;

  // The value of a header sent once; nothing when it is absent. A header sent several times
  // reads as its values joined by ", ".
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  HeaderList headers;       // more headers (Content-Type and Content-Length are added)
  std::string note;         // what happened, for the request's log line (default: the body's first line)
  bool closeAfter = false;  // close the connection after this answer

  static HttpResponse text(int status, std::string body);
};

std::string_view reasonPhrase(int status);

}  // namespace collector::http
