#pragma once
// HTTPS requests for the collector's tests through libcurl, as the library's uploads go: the
// server's certificate is verified against the given authority file, and one client keeps its
// connection between requests.

#include <curl/curl.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace collector_test {

struct HttpsAnswer {
  long status = 0;  // 0 when no answer came
  std::string contentType;
  std::string body;
  std::string error;  // libcurl's reason when no answer came
};

// Header values by name; a name mapped to nothing is left out even where libcurl would add it.
using Headers = std::map<std::string, std::optional<std::string>>;

// The four headers of an upload by the library, with the given module codes.
Headers libraryHeaders(const std::string& codes = "a");

class HttpsClient {
 public:
  explicit HttpsClient(std::string caFile);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  HttpsAnswer get(const std::string& url);
  HttpsAnswer post(const std::string& url, const std::string& body, const Headers& headers = libraryHeaders());
  // A body of `size` bytes handed over piece by piece as the request goes out: `nextPiece` is
  // asked for the next piece each time libcurl wants more.
  HttpsAnswer postStreaming(const std::string& url, size_t size, std::function<std::string()> nextPiece,
                            const Headers& headers = libraryHeaders());

 private:
  HttpsAnswer perform(const std::string& url, const Headers& headers);

  std::string caFile_;
  CURL* curl_;
};

}  // namespace collector_test
