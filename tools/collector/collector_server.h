#pragma once
// The collector's HTTPS front: POST /unify_logs and /zcfg go to the intake, and so does a POST
// to any other path that is not a route of its own (the library's secondary channel); GET /healthz
// answers "ok", the web page and its interface go to the PageApi; bodies above the limit are
// answered 413 (whatever their framing) and compressed bodies 415. A plain-HTTP port on
// loopback can serve the page alone (for a proxy in front of it). It runs on
// http::HttpServer, so slow clients hold only their own connection.
// stop() may come from any thread at any time, even before serve() runs; the requests in
// flight are finished before serve() returns.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tools/collector/envelope_intake.h"
#include "tools/collector/http/http_server.h"
#include "tools/collector/page_api.h"
#include "tools/collector/tls_identity.h"

namespace collector {

struct ServerLimits {
  size_t maxBodyBytes = 1024 * 1024;
  // How long a request may take from its first byte before it must keep up 1 KiB a second.
  std::chrono::milliseconds readTimeout{10'000};
  size_t connectionsPerAddress = 64;
};

class CollectorServer {
 public:
  // Throws std::runtime_error when the certificate or key cannot be used.
  CollectorServer(const TlsFiles& tls, EnvelopeIntake& intake, PageApi& page, const ServerLimits& limits);
  ~CollectorServer();
  CollectorServer(const CollectorServer&) = delete;
  CollectorServer& operator=(const CollectorServer&) = delete;

  // The bound port (the chosen one when `port` is 0); throws std::runtime_error when it cannot.
  int bind(const std::string& host, int port);
  // One more POST endpoint, answered from the request's body by `handler`. Before bind().
  void addPostRoute(const std::string& path, std::function<IntakeAnswer(const std::string& body)> handler);
  // The page's plain-HTTP port on 127.0.0.1; the bound port.
  int bindPage(int port);
  void serve();
  void stop();

 private:
  http::HttpResponse route(const http::HttpRequest& request);
  http::HttpResponse upload(const http::HttpRequest& request);

  EnvelopeIntake& intake_;
  std::map<std::string, std::function<IntakeAnswer(const std::string& body)>> postRoutes_;
  PageApi& page_;
  http::TlsContext tls_;
  http::HttpServer server_;
};

}  // namespace collector
