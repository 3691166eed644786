/*
 * Sends GET and POST requests through one libcurl handle that lives as long as the client. get,
 * post and postStreaming set the method and body on that handle, then call perform, which adds the
 * URL, authority file, headers and timeout, runs the transfer and fills an HttpsAnswer. Options
 * stay on the handle from one request to the next, so each entry point sets the method it needs.
 */
#include "tests/tools/https_client.h"

#include <algorithm>
#include <cstring>

namespace collector_test {

namespace {

// Returning the full size * count tells libcurl every byte was taken; a smaller return would make
// it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

struct StreamedBody {
  std::function<std::string()> nextPiece;
  std::string pending;
};

// A new piece is asked for only once the last one is used up. With a 16384-byte buffer and a
// 40000-byte piece, the first call copies 16384 bytes and keeps 23616 in pending. An empty piece
// returns 0, which ends the body.
size_t supply(char* buffer, size_t size, size_t count, void* source) {
  auto* body = static_cast<StreamedBody*>(source);
  if (body->pending.empty()) body->pending = body->nextPiece();
  size_t n = std::min(size * count, body->pending.size());
  std::memcpy(buffer, body->pending.data(), n);
  body->pending.erase(0, n);
  return n;
}

}  // namespace

Headers libraryHeaders(const std::string& codes) {
  return {{"Msg-Type", "envelope/json"},
          {"Content-Type", "ut/" + codes},
          {"X-Larkspur-Sdk", codes + "/7.1.0 2.1/iOS/demo/Desktop/12 0123456789ABCDEF0123456789ABCDEF"},
          {"X-Larkspur-UTC", "1700000000123"}};
}

HttpsClient::HttpsClient(std::string caFile) : caFile_(std::move(caFile)), curl_(curl_easy_init()) {}

HttpsClient::~HttpsClient() { curl_easy_cleanup(curl_); }

HttpsAnswer HttpsClient::perform(const std::string& url, const Headers& headers) {
  HttpsAnswer answer;
  curl_slist* list = nullptr;
  // libcurl asks for "100-continue" before larger bodies unless told not to.
  list = curl_slist_append(list, "Expect:");
  for (const auto& [name, value] : headers) {
    // A name mapped to nullopt becomes "Name:" with nothing after the colon.
    std::string line = value ? name + ": " + *value : name + ":";
    list = curl_slist_append(list, line.c_str());
  }
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile_.c_str());
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
  if (curl_easy_perform(curl_) == CURLE_OK) {
    // status stays at its default 0 when the transfer fails, and contentType stays empty when the
    // server sent no Content-Type.
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &answer.status);
    char* type = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &type);
    if (type) answer.contentType = type;
  } else {
    answer.error = error;
  }
  // The list is unset from the handle before it is freed, so the handle never points at freed
  // memory between requests.
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  return answer;
}

HttpsAnswer HttpsClient::get(const std::string& url) {
  // The handle may still be set for POST from an earlier request, so GET is set again each time.
  curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
  return perform(url, {});
}

HttpsAnswer HttpsClient::post(const std::string& url, const std::string& body, const Headers& headers) {
  curl_easy_setopt(curl_, CURLOPT_POST, 1L);
  // The size must be set before COPYPOSTFIELDS, which copies exactly that many bytes. Without it,
  // the copy would stop at the first zero byte.
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl_, CURLOPT_COPYPOSTFIELDS, body.c_str());
  return perform(url, headers);
}

HttpsAnswer HttpsClient::postStreaming(const std::string& url, size_t size, std::function<std::string()> nextPiece,
                                       const Headers& headers) {
  StreamedBody body{std::move(nextPiece), {}};
  curl_easy_setopt(curl_, CURLOPT_POST, 1L);
  // Fields copied by an earlier post() are cleared so that libcurl reads the body through supply.
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(curl_, CURLOPT_READFUNCTION, supply);
  curl_easy_setopt(curl_, CURLOPT_READDATA, &body);
  HttpsAnswer answer = perform(url, headers);
  // body is a local, so the callback and its pointer are cleared before later requests on this
  // handle could reach it.
  curl_easy_setopt(curl_, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(curl_, CURLOPT_READDATA, nullptr);
  return answer;
}

}  // namespace collector_test
