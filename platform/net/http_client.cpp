/*
 * Runs HTTP requests synchronously on one reused libcurl easy handle per client, serialised by a
 * mutex. send resets the handle and applies the request's URL, timeouts, TLS checks, method,
 * headers and body. It collects the answer through two callbacks: onBody appends to the body up to
 * a byte limit, and onHeader fills the header map, starting over at each status line. The library
 * is set up once per process, when the first client is made.
 */
#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "platform/security/crypto.h"

namespace platform {

namespace {

// The folder of the system's trusted certificates (Debian's layout), kept beside an extra CA file.
constexpr const char* kSystemCertificateFolder = "/etc/ssl/certs";

// Casting to unsigned char keeps tolower defined for bytes above 127; lower-cased names make
// header lookup ignore case.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

void initialiseOnce() {
  // A function-local static runs its initialiser once, even when clients are created on several
  // threads at the same time.
  static const bool ready = [] {
    Crypto::keepThroughExit();  // before the HTTP library sets the TLS library up its own way
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  (void)ready;
}

struct Collector {
  HttpResponse* response;
  size_t limit;
  bool overflowed = false;
};

// Example: with a 16 MiB limit and 16 MiB already stored, the next chunk returns 0. libcurl then
// aborts the transfer, and send reports the overflow message instead of its own error.
size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto* collector = static_cast<Collector*>(context);
  size_t bytes = size * count;
  auto& body = collector->response->body;
  if (body.size() + bytes > collector->limit) {
    collector->overflowed = true;
    return 0;  // makes the transfer fail
  }
  body.insert(body.end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + bytes);
  return bytes;
}

size_t onHeader(char* data, size_t size, size_t count, void* context) {
  auto* response = static_cast<HttpResponse*>(context);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    response->headers.clear();  // a new answer (after a redirect or an interim one)
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    // Names are trimmed and lower-cased, and a repeated name replaces the earlier value. Lines
    // without a colon, such as the closing blank line, are passed over.
    response->headers[lowered(trimmed(line.substr(0, colon)))] = trimmed(line.substr(colon + 1));
  }
  return size * count;
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  auto found = headers.find(lowered(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient() : handle_(std::make_unique<Handle>()) { initialiseOnce(); }

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::send(const HttpRequest& request) {
  HttpResponse response;
  std::lock_guard lock(mutex_);
  // The handle is created on the first send, under the lock.
  if (!handle_->curl) handle_->curl = curl_easy_init();
  CURL* curl = handle_->curl;
  if (!curl) {
    response.error = "the HTTP library could not start";
    return response;
  }
  // A reset forgets the last request's options but keeps the open connections.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which matters when it runs on worker threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Seconds become milliseconds, so a 10-second connect timeout becomes 10000.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout * 1000));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout * 1000));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.extraCAFile) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.extraCAFile->c_str());
    // CAINFO replaces the default bundle, so the system folder is named as CAPATH to keep the
    // system's roots as well.
    curl_easy_setopt(curl, CURLOPT_CAPATH, kSystemCertificateFolder);
  }
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // POSTFIELDS points into request.body; the request outlives curl_easy_perform, so the bytes
    // stay valid throughout.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  headers = curl_slist_append(headers, "Expect:");  // send the body at once, no 100-continue round trip
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  Collector collector{&response, request.maxResponseBytes};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  // libcurl fills this buffer with a detailed message on failure; an empty buffer falls back to
  // curl_easy_strerror.
  char message[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);

  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
  } else {
    response.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    response.error = collector.overflowed
                         ? "the answer is longer than " + std::to_string(request.maxResponseBytes) + " bytes"
                         : std::string(message[0] ? message : curl_easy_strerror(code));
    // A failed transfer keeps no partial body, and status stays 0.
    response.body.clear();
  }
  return response;
}

// The completion runs on the calling thread after the blocking send returns.
void HttpClient::send(const HttpRequest& request, const std::function<void(const HttpResponse&)>& completion) {
  HttpResponse response = send(request);
  if (completion) completion(response);
}

}  // namespace platform
