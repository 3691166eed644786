/*
 * Wires the collector's front onto http::HttpServer. The constructor builds the TLS context and
 * the server settings from the limits. bind() and bindPage() each add a listener with its own
 * callback, and serve() runs them until stop(). Each TLS request goes through route(), which
 * refuses compressed bodies, hands page paths to PageApi, checks method and path length, then
 * sends uploads through upload() to the EnvelopeIntake and added routes to their handlers. route()
 * reads postRoutes_ without a lock, so addPostRoute() must not run while requests are served.
 */
#include "tools/collector/collector_server.h"

#include "tools/collector/http/http_message.h"

namespace collector {

namespace {

// Upload paths longer than this are answered 414 before the intake sees them, which bounds the
// path stored with each envelope.
constexpr size_t kLongestChannelPath = 1024;

// The read timeout becomes the grace a request has from its first byte before the server's
// slow-client rule applies.
http::ServerSettings settingsFor(const ServerLimits& limits) {
  http::ServerSettings settings;
  settings.limits.maxBodyBytes = limits.maxBodyBytes;
  settings.limits.grace = limits.readTimeout;
  settings.maxConnectionsPerAddress = limits.connectionsPerAddress;
  return settings;
}

// The intake's one-line summary becomes the response's note rather than part of the body.
http::HttpResponse responseOf(IntakeAnswer answer) {
  http::HttpResponse response;
  response.status = answer.status;
  response.contentType = answer.contentType;
  response.body = std::move(answer.body);
  response.note = std::move(answer.summary);
  return response;
}

}  // namespace

// tls_ is declared before server_, so the TLS context exists before the server, and before any
// listener that uses it.
CollectorServer::CollectorServer(const TlsFiles& tls, EnvelopeIntake& intake, PageApi& page, const ServerLimits& limits)
    : intake_(intake),
      page_(page),
      tls_(http::makeServerTlsContext(tls.certificateChain.string(), tls.privateKey.string())),
      server_(settingsFor(limits)) {}

CollectorServer::~CollectorServer() = default;

// The callback captures this, so this object must outlive serving. Every request on this port goes
// through route().
int CollectorServer::bind(const std::string& host, int port) {
  return server_.listen(host, port, tls_.get(), [this](const http::HttpRequest& request) { return route(request); });
}

// No TLS context is passed, so this port is plain HTTP bound to loopback whatever the main host
// is. Paths outside PageApi's get 404, so uploads are never taken here.
int CollectorServer::bindPage(int port) {
  return server_.listen("127.0.0.1", port, nullptr, [this](const http::HttpRequest& request) {
    if (PageApi::serves(request.path)) return page_.answer(request);
    return http::HttpResponse::text(404, "this port serves the page alone");
  });
}

// A second call with the same path replaces the earlier handler.
void CollectorServer::addPostRoute(const std::string& path,
                                   std::function<IntakeAnswer(const std::string& body)> handler) {
  postRoutes_[path] = std::move(handler);
}

void CollectorServer::serve() { server_.serve(); }

void CollectorServer::stop() { server_.stop(); }

// Examples: a POST to /abc that is not an added route counts as the channel's and is uploaded. A
// GET to /zcfg gets 405 with Allow: POST. A POST to /healthz gets 405 with Allow: GET, because
// /healthz is kept out of the channel. A GET to /abc gets 404.
http::HttpResponse CollectorServer::route(const http::HttpRequest& request) {
  // The library never compresses a body (its entity already is); inflating one here would
  // escape the body limit.
  if (auto encoding = request.header("Content-Encoding"); encoding && !encoding->empty() && *encoding != "identity") {
    auto refused = http::HttpResponse::text(415, "compressed bodies are not accepted");
    refused.closeAfter = true;
    return refused;
  }
  // Page paths are matched before any method rule, so PageApi decides the methods for its own
  // paths, including POSTs that would otherwise count as channel uploads.
  if (PageApi::serves(request.path)) return page_.answer(request);
  auto added = postRoutes_.find(request.path);
  // Every other POST is the secondary channel's: an envelope under a path of the library's
  // choosing, taken like an upload and stored with that path.
  bool isChannel = request.method == "POST" && added == postRoutes_.end() && request.path != "/healthz";
  // /unify_logs and /zcfg are uploads whatever the method, so a GET to them gets 405 rather than
  // 404.
  bool isUpload = request.path == "/unify_logs" || request.path == "/zcfg" || isChannel;
  bool isPost = isUpload || added != postRoutes_.end();
  if (isPost || request.path == "/healthz") {
    const char* method = isPost ? "POST" : "GET";
    if (request.method != method) {
      auto refused = http::HttpResponse::text(405, request.path + " takes " + method);
      refused.headers.emplace_back("Allow", method);
      return refused;
    }
    // Only upload paths are length-checked; added routes and /healthz match fixed strings.
    if (isUpload && request.path.size() > kLongestChannelPath) {
      return http::HttpResponse::text(414, "the path is longer than " + std::to_string(kLongestChannelPath) + " bytes");
    }
    if (isUpload) return upload(request);
    // An added route sees only the body, so no header checks apply to it.
    return isPost ? responseOf(added->second(request.body)) : http::HttpResponse::text(200, "ok");
  }
  return http::HttpResponse::text(404, "no such endpoint");
}

// The four headers are passed as optional strings, so a missing one reaches the intake as absent
// and is refused there with 400. The body is held by reference, so the request must outlive the
// call.
http::HttpResponse CollectorServer::upload(const http::HttpRequest& request) {
  UploadRequest upload{request.path,
                       request.header("Msg-Type"),
                       request.header("Content-Type"),
                       request.header("X-Larkspur-Sdk"),
                       request.header("X-Larkspur-UTC"),
                       request.body};
  return responseOf(intake_.handle(upload));
}

}  // namespace collector
