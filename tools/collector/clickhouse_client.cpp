#include "tools/collector/clickhouse_client.h"

#include <algorithm>
#include <charconv>

#include "platform/foundation/json.h"
#include "platform/foundation/utf8.h"
#include "tools/collector/envelope_store.h"

namespace collector {

namespace {

constexpr const char* kScheme = "clickhouse://";

std::string percentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    int value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      decoded += static_cast<char>(value);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

bool isIdentifier(const std::string& text) {
  return !text.empty() && !(text[0] >= '0' && text[0] <= '9') && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The text with every byte that is not well-formed UTF-8 made U+FFFD, so that it parses as JSON.
std::string wellFormed(const std::string& text) {
  if (platform::utf8::isValid(text)) return text;
  std::string result;
  size_t index = 0;
  while (index < text.size()) {
    size_t start = index;
    if (platform::utf8::next(text, index)) {
      result.append(text, start, index - start);
    } else {
      result += "\xEF\xBF\xBD";
    }
  }
  return result;
}

// The first line of ClickHouse's error text ("Code: 60, e.displayText() = ...").
std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.size() > 300 ? line.substr(0, 300) + "..." : line;
}

}  // namespace

bool isClickHouseUrl(const std::string& text) { return text.rfind(kScheme, 0) == 0; }

ClickHouseAddress ClickHouseAddress::parse(const std::string& url) {
  auto refuse = [&](const std::string& why) -> ClickHouseAddress {
    throw StoreFailure("the store " + std::string(kScheme) + "... " + why +
                       " (clickhouse://[USER[:PASSWORD]@]HOST[:PORT]/DATABASE)");
  };
  if (!isClickHouseUrl(url)) return refuse("does not begin with clickhouse://");
  std::string rest = url.substr(std::string(kScheme).size());
  ClickHouseAddress address;
  auto slash = rest.find('/');
  if (slash == std::string::npos) return refuse("names no database");
  address.database = rest.substr(slash + 1);
  rest = rest.substr(0, slash);
  if (!isIdentifier(address.database)) return refuse("names a database that is not letters, digits and _");
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    std::string credentials = rest.substr(0, at);
    rest = rest.substr(at + 1);
    auto colon = credentials.find(':');
    address.user = percentDecoded(credentials.substr(0, colon));
    if (colon != std::string::npos) address.password = percentDecoded(credentials.substr(colon + 1));
    if (address.user.empty()) return refuse("has an empty user name");
  }
  std::string port;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return refuse("has an unclosed [");
    address.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return refuse("has something after ]");
      port = rest.substr(close + 2);
    }
  } else {
    auto colon = rest.find(':');
    address.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  if (address.host.empty()) return refuse("names no host");
  if (!port.empty()) {
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (error != std::errc() || end != port.data() + port.size() || address.port < 1 || address.port > 65535) {
      return refuse("has a port that is not 1 to 65535");
    }
  }
  return address;
}

std::string ClickHouseAddress::display() const {
  bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/" + database;
}

ClickHouseClient::ClickHouseClient(ClickHouseAddress address)
    : address_(std::move(address)), client_(address_.host, address_.port) {
  client_.set_keep_alive(true);
  // A request goes out in two writes (head, then body): without this the body waits for the
  // server's delayed acknowledgement of the head, some 40 ms per insert.
  client_.set_tcp_nodelay(true);
  client_.set_connection_timeout(5);
  client_.set_read_timeout(60);
  client_.set_write_timeout(60);
}

std::string ClickHouseClient::post(const std::string& parameters, const std::string& body) {
  httplib::Headers headers{{"X-ClickHouse-User", address_.user}, {"X-ClickHouse-Key", address_.password}};
  auto result = client_.Post(("/?" + parameters).c_str(), headers, body, "text/plain");
  if (!result) {
    throw StoreFailure("ClickHouse at " + address_.display() + " did not answer (" +
                       httplib::to_string(result.error()) + ")");
  }
  if (result->status != 200) {
    throw StoreFailure("ClickHouse answered " + std::to_string(result->status) + ": " + firstLine(result->body));
  }
  return result->body;
}

void ClickHouseClient::execute(const std::string& sql) { post("", sql); }

void ClickHouseClient::insert(const std::string& table, const std::string& rows) {
  post("database=" + address_.database +
           "&query=" + httplib::detail::encode_query_param("INSERT INTO " + table + " FORMAT JSONEachRow"),
       rows);
}

std::vector<std::vector<platform::Value>> ClickHouseClient::select(const std::string& sql) {
  // readonly=2: nothing can be written, but this request's own settings apply.
  std::string text = post("database=" + address_.database + "&readonly=2&output_format_json_quote_64bit_integers=0",
                          sql + " FORMAT JSONCompact");
  auto answer = platform::parseJson(wellFormed(text));
  if (!answer || !answer->is_object() || !answer->contains("data") || !(*answer)["data"].is_array()) {
    throw StoreFailure("ClickHouse's answer is not the JSON asked for");
  }
  std::vector<std::vector<platform::Value>> rows;
  for (const auto& row : (*answer)["data"]) {
    if (!row.is_array()) throw StoreFailure("ClickHouse's answer is not the JSON asked for");
    rows.emplace_back(row.begin(), row.end());
  }
  return rows;
}

std::string clickHouseString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace collector
