#pragma once
// The collector's web page and the JSON interface behind it; nothing here ever writes.
//
//   GET /               the page (HTML); /page.js and /page.css beside it; /chart.js the
//                       charting library (Debian's libjs-chart.js)
//   GET /api/summary    {"envelopes", "events", "sessions", "pages", "errors", "devices",
//                        "last_received_ms"}
//   GET /api/events-per-hour?hours=24&end=MS
//   GET /api/top-events?days=7&limit=10&end=MS
//   GET /api/sessions?days=7&end=MS
//   GET /api/pages?days=7&limit=10&end=MS
//   GET /api/devices?days=7&end=MS
//   GET /api/errors?limit=20
//   GET /api/envelopes?limit=20
//   GET /api/imprint    the imprint uploads are answered with
//   GET /api/store      which store the collector reads ({"kind", "location"})
// kApiHelp says what each answers. Windows end with the hour (or day, UTC) that holds `end`
// (default now). A parameter that is unknown, repeated or out of range is answered 400; a store
// that cannot be read 503 with {"error": reason}.
//
// Access: without a token only clients on this machine (loopback) are answered (403 for
// others); with a token every request must carry it, as "Authorization: Bearer TOKEN" or as the
// password of HTTP basic authentication (which lets a browser ask for it), else 401.

#include <optional>
#include <string>

#include "tools/collector/http/http_message.h"
#include "tools/collector/imprint_source.h"
#include "tools/collector/store_reader.h"

namespace collector {

class PageApi {
 public:
  // `chartScript` is the file served as /chart.js.
  PageApi(StoreReader& reader, ImprintSource& imprints, std::optional<std::string> token,
          std::string chartScript = kDefaultChartScript);

  // Whether `path` is the page's or its interface's.
  static bool serves(const std::string& path);
  http::HttpResponse answer(const http::HttpRequest& request);

  static constexpr const char* kDefaultChartScript = "/usr/share/javascript/chart.js/chart.min.js";

 private:
  std::optional<http::HttpResponse> refusal(const http::HttpRequest& request) const;
  http::HttpResponse api(const http::HttpRequest& request);

  StoreReader& reader_;
  ImprintSource& imprints_;
  std::optional<std::string> token_;
  std::string chartScript_;
};

extern const char* const kApiHelp;

}  // namespace collector
