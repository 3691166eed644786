/*
 * Provides helpers for request and answer values. Header names are compared case-insensitively in
 * ASCII, a repeated header is read as one joined value, plain-text answers are built with a
 * trailing newline, and each status code gets its reason phrase.
 */
#include "tools/collector/http/http_message.h"

namespace collector::http {

namespace {

// Only A to Z are folded, so bytes above 127 compare exactly, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& [key, text] : headers) {
    if (!sameName(key, name)) continue;
    // Values are joined in the order they were sent: "Accept: a" followed by "accept: b" yields
    // "a, b".
    value = value ? *value + ", " + text : text;
  }
  return value;
}

HttpResponse HttpResponse::text(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  // Guarantees a final newline, so an empty body becomes "\n", and the log note taken from the
  // body's first line always stops at one.
  if (response.body.empty() || response.body.back() != '\n') response.body += '\n';
  return response;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // Unlisted codes fall back by class: 422 gives "Bad Request" and 502 gives "Server Error".
      return status < 300 ? "OK" : status < 500 ? "Bad Request" : "Server Error";
  }
}

}  // namespace collector::http
