#pragma once
// HttpClient: HTTP and HTTPS requests for the library, on libcurl. A request is synchronous and
// blocks the calling thread, so it is made from worker threads only, never the main thread.
// TLS certificates are verified against the system's store plus, optionally, one extra CA file
// (a private collector's). Every request has a connect and a total timeout. A client keeps its
// connections open between requests, and runs one request at a time (callers may share it).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::vector<uint8_t> body;
  double connectTimeout = 10;  // seconds
  double totalTimeout = 60;    // seconds, from start to the last byte of the answer
  std::optional<std::string> extraCAFile;
  size_t maxResponseBytes = 16 * 1024 * 1024;  // a longer answer is a failure
};

struct HttpResponse {
  int64_t status = 0;                          // 0 when no answer arrived
  std::map<std::string, std::string> headers;  // names in lower case; the last value of a name
  std::vector<uint8_t> body;
  std::optional<std::string> error;  // why no answer arrived (connection, TLS, timeout...)
  bool timedOut = false;

  // A header's value by name, whatever its case.
  std::optional<std::string> header(const std::string& name) const;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse send(const HttpRequest& request);
  // The same, handing the answer to `completion` on the calling thread.
  void send(const HttpRequest& request, const std::function<void(const HttpResponse&)>& completion);

 private:
  struct Handle;
  std::mutex mutex_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace platform
