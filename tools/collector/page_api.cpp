/*
 * Serves the collector's read-only web page and its JSON interface. answer applies refusal first
 * (a loopback check, or a token check when a token is configured), then allows only GET, then
 * sends /api/ paths to api and the rest to the built-in assets or the chart script file. For each
 * endpoint, api reads the query with readParameters and turns hour or day windows into millisecond
 * ranges through window. It then asks the StoreReader and shapes the result into JSON with
 * buckets, dayText and orNull before json builds the response. BadParameter becomes 400,
 * StoreFailure 503, and an unknown interface name 404.
 */
#include "tools/collector/page_api.h"

#include <openssl/crypto.h>

#include <charconv>
#include <ctime>
#include <map>
#include <set>

#include "analytics/common/lk_utils.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/clock.h"
#include "tools/collector/page_assets.h"

namespace collector {

using platform::Value;

// The ranges and defaults stated here restate the Parameter values built in api, so the two must
// change together.
const char* const kApiHelp = R"(WEB PAGE
  https://HOST:PORT/ (and http://127.0.0.1:PAGE_PORT/ with --page-port) shows what arrived:
  events per hour for the last day, top events, sessions per day with their median length,
  page views, devices per day, the latest errors and envelopes, and the imprint in force.
  Without --page-token it answers only to this machine (127.0.0.0/8, ::1); with a token every
  request must carry it: "Authorization: Bearer TOKEN", or TOKEN as the password of the
  browser's sign-in prompt (any user name). The page and its interface only read.

  Its JSON interface (GET; times in milliseconds since 1970, days in UTC; a window ends with
  the hour or day that holds END, default now; a parameter that is unknown, repeated or out of
  range is answered 400, a store that cannot be read 503 {"error": REASON}):
  /api/summary                  counts of envelopes, events, sessions, pages, errors, devices
                                (installations) and the time the last envelope arrived
  /api/events-per-hour?hours=H&end=END
                                events by their time, per hour (H 1 to 744, default 24)
  /api/top-events?days=D&limit=N&end=END
                                the most frequent event ids (D 1 to 366, default 7; N 1 to
                                1000, default 10)
  /api/sessions?days=D&end=END  ended sessions per day they began and the median length (the
                                later middle one for an even count)
  /api/pages?days=D&limit=N&end=END
                                page views per page, with their total and average length
  /api/devices?days=D&end=END   installations per day their envelopes were made
  /api/errors?limit=N           the latest errors (default 20) with their context, app key and
                                installation
  /api/envelopes?limit=N        the latest envelopes: arrival, installation, app key, size of
                                the entity in bytes, how many records it held
  /api/imprint                  the imprint uploads are answered with
  /api/store                    the store it reads: {"kind": "sqlite" or "clickhouse",
                                "location": FILE or URL}
)";

namespace {

// Bucket sizes in milliseconds; hour and day numbers are counted from 1970 in UTC.
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 86'400'000;
// The end of year 9999: a later END is not a time anyone means.
constexpr int64_t kLatestMs = 253'402'300'799'999;

// A query parameter's accepted inclusive range and the value used when the query leaves it out.
struct Parameter {
  const char* name;
  int64_t lowest, highest, fallback;
};

class BadParameter : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The query's parameters, each one of `known`, a whole number within its range.
std::map<std::string, int64_t> readParameters(const std::string& query, const std::vector<Parameter>& known) {
  std::map<std::string, int64_t> values;
  size_t at = 0;
  // The query is split on '&', and empty pairs such as those in "a=1&&b=2" or after a trailing '&'
  // are skipped. No percent-decoding is done, so names and numbers must appear literally.
  while (at < query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(at, end - at);
    at = end + 1;
    if (pair.empty()) continue;
    auto equals = pair.find('=');
    std::string name = pair.substr(0, equals);
    // A name without '=' gets empty text, which the number check below refuses.
    std::string text = equals == std::string::npos ? "" : pair.substr(equals + 1);
    const Parameter* parameter = nullptr;
    for (const auto& candidate : known) {
      if (name == candidate.name) parameter = &candidate;
    }
    if (!parameter) throw BadParameter("unknown parameter \"" + name + "\"");
    // The duplicate check looks at the values found so far, so "days=1&days=2" fails at the second
    // pair.
    if (values.count(name)) throw BadParameter("parameter " + name + " is given twice");
    int64_t number = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be a decimal integer within range: for days, "7" and "07" pass, while
    // "+7", "7d" and "400" are refused.
    if (text.empty() || error != std::errc() || stop != text.data() + text.size() || number < parameter->lowest ||
        number > parameter->highest) {
      throw BadParameter(name + " takes a whole number from " + std::to_string(parameter->lowest) + " to " +
                         std::to_string(parameter->highest));
    }
    values[name] = number;
  }
  // emplace does not overwrite, so fallbacks fill in only the parameters the query left out; with
  // an empty `known` list, any parameter at all is an error.
  for (const auto& parameter : known) values.emplace(parameter.name, parameter.fallback);
  return values;
}

std::string dayText(int64_t day) {
  // The day number times 86400 gives seconds since 1970, so day 0 gives "1970-01-01" and day 1
  // gives "1970-01-02".
  std::time_t seconds = static_cast<std::time_t>(day * 86400);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  // Sixteen bytes hold the ten characters of a date with a four-digit year, and kLatestMs keeps
  // years at four digits.
  char text[16];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &parts);
  return text;
}

Value orNull(const std::optional<int64_t>& number) { return number ? Value(*number) : Value(); }
Value orNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

http::HttpResponse json(int status, const Value& value) {
  http::HttpResponse response;
  response.status = status;
  response.contentType = "application/json";
  // With replace as the error handler, invalid UTF-8 in store text is replaced instead of making
  // dump throw.
  response.body = value.dump(-1, ' ', false, Value::error_handler_t::replace) + "\n";
  response.headers.emplace_back("Cache-Control", "no-store");
  // The reason goes into note for error answers; get<std::string> expects "error" to be text, as
  // it is in every error body built in this file.
  if (status >= 400 && value.contains("error")) response.note = value["error"].get<std::string>();
  return response;
}

// Every bucket of the window, with the counts the store found (0 elsewhere).
Value buckets(const std::vector<BucketCount>& counts, int64_t first, int64_t last, int64_t size, const char* countName,
              bool withDay) {
  // Counts are keyed by bucket number, and a repeated bucket keeps its last count.
  std::map<int64_t, int64_t> found;
  for (const auto& count : counts) found[count.bucket] = count.count;
  Value all = Value::array();
  // Buckets run from first up to but not including last, so the array always has last - first
  // entries, with 0 where the store reported nothing.
  for (int64_t bucket = first; bucket < last; ++bucket) {
    Value entry = Value::object();
    if (withDay) entry["day"] = dayText(bucket);
    entry["start_ms"] = bucket * size;
    entry[countName] = found.count(bucket) ? found[bucket] : 0;
    all.push_back(entry);
  }
  return all;
}

// The window of `count` buckets of `size` that ends with the bucket holding `end`.
std::pair<int64_t, int64_t> window(int64_t end, int64_t count, int64_t size) {
  // Example: with end 36,000,001 ms, count 3 and size kHourMs, end lies in hour 10, so last is 11
  // and the window is [8, 11), covering hours 8, 9 and 10. When end is now, the current partial
  // hour is the last bucket.
  int64_t last = end / size + 1;
  return {last - count, last};
}

bool sameSecret(const std::string& given, const std::string& token) {
  // Lengths are compared first; CRYPTO_memcmp then compares all bytes in a time that does not
  // depend on where they differ.
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace

PageApi::PageApi(StoreReader& reader, ImprintSource& imprints, std::optional<std::string> token,
                 std::string chartScript)
    : reader_(reader), imprints_(imprints), token_(std::move(token)), chartScript_(std::move(chartScript)) {}

// Callers route requests with this; unknown paths under /api/ still come here and are answered
// with a JSON 404.
bool PageApi::serves(const std::string& path) {
  return path == "/" || path == "/page.js" || path == "/page.css" || path == "/chart.js" || path.rfind("/api/", 0) == 0;
}

std::optional<http::HttpResponse> PageApi::refusal(const http::HttpRequest& request) const {
  // Without a token only loopback clients pass, and others get 403 rather than 401, because no
  // credential would be accepted.
  if (!token_) {
    if (request.fromLoopback) return std::nullopt;
    return http::HttpResponse::text(
        403, "the page answers only to this machine; start the collector with --page-token to open it to others");
  }
  auto authorization = request.header("Authorization").value_or("");
  std::string given;
  // With Bearer, the rest of the header after the seven-character prefix is the token.
  if (authorization.rfind("Bearer ", 0) == 0) {
    given = authorization.substr(7);
  } else if (authorization.rfind("Basic ", 0) == 0) {
    // Basic credentials decode to "user:password". The user name is ignored and the text after the
    // first colon is taken as the token, so "anyone:TOKEN" passes.
    auto decoded = larkspur::LKUtils::decodeBase64(authorization.substr(6));
    std::string credentials(decoded.begin(), decoded.end());
    auto colon = credentials.find(':');
    if (colon != std::string::npos) given = credentials.substr(colon + 1);
  }
  // An empty given token never passes, whatever the configured token is.
  if (!given.empty() && sameSecret(given, *token_)) return std::nullopt;
  auto refused = http::HttpResponse::text(401, authorization.empty() ? "a token is needed" : "the token is wrong");
  // This header makes browsers show their sign-in prompt, which is how the page gets the token as
  // a password.
  refused.headers.emplace_back("WWW-Authenticate", "Basic realm=\"larkspur-collector\", charset=\"UTF-8\"");
  return refused;
}

http::HttpResponse PageApi::answer(const http::HttpRequest& request) {
  if (auto refused = refusal(request)) return *refused;
  // The method is checked after access, so a refused client gets 401 or 403 even for a POST, not
  // 405.
  if (request.method != "GET") {
    auto refused = http::HttpResponse::text(405, "the page and its interface only read: use GET");
    refused.headers.emplace_back("Allow", "GET");
    return refused;
  }
  if (request.path.rfind("/api/", 0) == 0) return api(request);

  http::HttpResponse response;
  // Asset answers forbid caching, framing and inline scripts; the page loads its script and style
  // as separate same-origin files, which 'self' allows.
  response.headers = {{"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"X-Frame-Options", "DENY"},
                      {"Referrer-Policy", "no-referrer"},
                      {"Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                       "connect-src 'self'; frame-ancestors 'none'"}};
  if (request.path == "/") {
    response.contentType = "text/html; charset=utf-8";
    response.body = kPageHtml;
  } else if (request.path == "/page.js") {
    response.contentType = "text/javascript; charset=utf-8";
    response.body = kPageScript;
  } else if (request.path == "/page.css") {
    response.contentType = "text/css; charset=utf-8";
    response.body = kPageStyle;
  } else if (request.path == "/chart.js") {
    // The chart library is read from disk on every request, so a replaced file is served without a
    // restart; a missing file gives 404.
    auto script = platform::readWholeFile(chartScript_);
    if (!script) return http::HttpResponse::text(404, "the charting library is missing: " + chartScript_);
    response.contentType = "text/javascript; charset=utf-8";
    response.body = std::move(*script);
  } else {
    return http::HttpResponse::text(404, "no such page");
  }
  response.note = std::to_string(response.body.size()) + " bytes";
  return response;
}

http::HttpResponse PageApi::api(const http::HttpRequest& request) {
  // Strips the five characters of "/api/", leaving a name such as "top-events".
  const std::string name = request.path.substr(5);
  const int64_t now = static_cast<int64_t>(platform::Clock::millisecondsSince1970());
  // Every window in one request uses the same `now`. This shared limit defaults to 10; errors and
  // envelopes declare their own limit with a default of 20.
  const Parameter end{"end", 0, kLatestMs, now};
  const Parameter days{"days", 1, 366, 7};
  const Parameter limit{"limit", 1, 1000, 10};
  try {
    if (name == "summary") {
      // The query is read only so that any parameter is refused, since the list of known ones is
      // empty.
      readParameters(request.query, {});
      StoreTotals totals = reader_.totals();
      return json(200, Value{{"envelopes", totals.envelopes},
                             {"events", totals.events},
                             {"sessions", totals.sessions},
                             {"pages", totals.pages},
                             {"errors", totals.errors},
                             {"devices", totals.devices},
                             {"last_received_ms", orNull(totals.lastReceivedMs)}});
    }
    if (name == "events-per-hour") {
      auto values = readParameters(request.query, {{"hours", 1, 744, 24}, end});
      // With the default hours=24, this covers the 23 whole hours before now and the hour now is
      // in.
      auto [first, last] = window(values["end"], values["hours"], kHourMs);
      auto counts = reader_.eventsPerHour(first * kHourMs, last * kHourMs);
      return json(200, Value{{"start_ms", first * kHourMs},
                             {"end_ms", last * kHourMs},
                             {"hours", buckets(counts, first, last, kHourMs, "events", false)}});
    }
    if (name == "top-events") {
      auto values = readParameters(request.query, {days, limit, end});
      auto [first, last] = window(values["end"], values["days"], kDayMs);
      Value events = Value::array();
      for (const auto& [id, count] :
           reader_.topEvents(first * kDayMs, last * kDayMs, static_cast<int>(values["limit"]))) {
        events.push_back(Value{{"event_id", id}, {"count", count}});
      }
      return json(200, Value{{"start_ms", first * kDayMs}, {"end_ms", last * kDayMs}, {"events", events}});
    }
    if (name == "sessions") {
      auto values = readParameters(request.query, {days, end});
      auto [first, last] = window(values["end"], values["days"], kDayMs);
      std::map<int64_t, DaySessions> found;
      // Days the store does not report become entries with 0 sessions and a null median.
      for (const auto& day : reader_.sessionsPerDay(first * kDayMs, last * kDayMs)) found[day.day] = day;
      Value all = Value::array();
      for (int64_t day = first; day < last; ++day) {
        DaySessions entry = found.count(day) ? found[day] : DaySessions{day, 0, std::nullopt};
        all.push_back(Value{{"day", dayText(day)},
                            {"start_ms", day * kDayMs},
                            {"sessions", entry.sessions},
                            {"median_duration_ms", orNull(entry.medianDurationMs)}});
      }
      return json(200, Value{{"start_ms", first * kDayMs}, {"end_ms", last * kDayMs}, {"days", all}});
    }
    if (name == "pages") {
      auto values = readParameters(request.query, {days, limit, end});
      auto [first, last] = window(values["end"], values["days"], kDayMs);
      Value pages = Value::array();
      for (const auto& page : reader_.pageViews(first * kDayMs, last * kDayMs, static_cast<int>(values["limit"]))) {
        pages.push_back(Value{{"page_name", page.pageName},
                              {"views", page.views},
                              {"total_duration_ms", page.totalDurationMs},
                              {"average_duration_ms", page.views ? page.totalDurationMs / page.views : 0}});
      }
      return json(200, Value{{"start_ms", first * kDayMs}, {"end_ms", last * kDayMs}, {"pages", pages}});
    }
    if (name == "devices") {
      auto values = readParameters(request.query, {days, end});
      auto [first, last] = window(values["end"], values["days"], kDayMs);
      auto counts = reader_.devicesPerDay(first * kDayMs, last * kDayMs);
      return json(200, Value{{"start_ms", first * kDayMs},
                             {"end_ms", last * kDayMs},
                             {"days", buckets(counts, first, last, kDayMs, "devices", true)}});
    }
    if (name == "errors") {
      auto values = readParameters(request.query, {{"limit", 1, 1000, 20}});
      Value errors = Value::array();
      for (const auto& error : reader_.latestErrors(static_cast<int>(values["limit"]))) {
        errors.push_back(Value{{"ts", orNull(error.ts)},
                               {"error_source", orNull(error.errorSource)},
                               {"context", orNull(error.context)},
                               {"appkey", error.appkey},
                               {"device", error.device}});
      }
      return json(200, Value{{"errors", errors}});
    }
    if (name == "envelopes") {
      auto values = readParameters(request.query, {{"limit", 1, 1000, 20}});
      Value envelopes = Value::array();
      for (const auto& envelope : reader_.latestEnvelopes(static_cast<int>(values["limit"]))) {
        envelopes.push_back(Value{{"received_ms", envelope.receivedMs},
                                  {"path", envelope.path},
                                  {"appkey", envelope.appkey},
                                  {"device", envelope.device},
                                  {"guid", envelope.guid},
                                  {"serial_num", envelope.serialNum},
                                  {"ts_secs", envelope.tsSecs},
                                  {"bytes", envelope.entityBytes},
                                  {"records", envelope.records}});
      }
      return json(200, Value{{"envelopes", envelopes}});
    }
    if (name == "imprint") {
      readParameters(request.query, {});
      // The current imprint's logsImprint object is sent as it is, without reshaping.
      return json(200, imprints_.current()->logsImprint);
    }
    if (name == "store") {
      readParameters(request.query, {});
      return json(200, Value{{"kind", reader_.kind()}, {"location", reader_.location()}});
    }
  } catch (const BadParameter& problem) {
    return json(400, Value{{"error", problem.what()}});
  } catch (const StoreFailure& failure) {
    return json(503, Value{{"error", std::string("the store cannot be read: ") + failure.what()}});
  }
  // Reached for names no branch matched, including the empty name left by "/api/" itself.
  return json(404, Value{{"error", "no such interface: " + request.path}});
}

}  // namespace collector
