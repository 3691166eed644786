#include "tools/collector/collector_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/foundation/log.h"

namespace collector {

namespace {

// What a handler did, for the request's log line. The server reads a request, runs its handler
// and writes (and logs) its answer on one worker thread, so the note needs no locking.
thread_local std::string requestNote;

constexpr size_t kRequestsPerConnection = 1000;
// Long enough for an upload run's requests to share a connection; short because a stop waits
// for idle connections to time out.
constexpr time_t kIdleConnectionSeconds = 2;

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

void logRequest(const httplib::Request& request, const httplib::Response& response) {
  std::string note = std::exchange(requestNote, {});
  if (note.empty()) note = response.body.substr(0, response.body.find('\n'));
  auto level = response.status >= 500   ? platform::LogLevel::Error
               : response.status >= 400 ? platform::LogLevel::Warning
                                        : platform::LogLevel::Info;
  if (request.method.empty()) {
    platform::logf(level, "%d unreadable request", response.status);
  } else {
    platform::logf(level, "%s %s %s %d %s", request.remote_addr.c_str(), request.method.c_str(), request.path.c_str(),
                   response.status, note.c_str());
  }
}

std::string reasonFor(int status, size_t maxBodyBytes) {
  switch (status) {
    case 404:
      return "no such endpoint";
    case 413:
      return "the body is larger than " + std::to_string(maxBodyBytes) + " bytes";
    default:
      return "refused";
  }
}

}  // namespace

CollectorServer::CollectorServer(const TlsFiles& tls, EnvelopeIntake& intake, size_t maxBodyBytes)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificateChain.c_str(), tls.privateKey.c_str())) {
  if (!server_->is_valid()) {
    throw std::runtime_error("cannot serve with the certificate " + tls.certificateChain.string() + " and the key " +
                             tls.privateKey.string());
  }
  server_->set_payload_max_length(maxBodyBytes);
  server_->set_keep_alive_max_count(kRequestsPerConnection);
  server_->set_keep_alive_timeout(kIdleConnectionSeconds);
  // An answer goes out in two writes (head, then body): without this the body waits for the
  // client's delayed acknowledgement of the head, some 40 ms per request on a reused connection.
  server_->set_tcp_nodelay(true);
  server_->set_logger(logRequest);

  auto handleUpload = [&intake](const httplib::Request& request, httplib::Response& response) {
    UploadRequest upload{request.path,
                         header(request, "Msg-Type"),
                         header(request, "Content-Type"),
                         header(request, "X-Larkspur-Sdk"),
                         header(request, "X-Larkspur-UTC"),
                         request.body};
    IntakeAnswer answer = intake.handle(upload);
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType.c_str());
    requestNote = answer.summary;
  };
  server_->Post("/unify_logs", handleUpload);
  server_->Post("/zcfg", handleUpload);
  server_->Get("/healthz", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("ok\n", "text/plain");
  });

  // The library never compresses a body (its entity already is); inflating one here would
  // escape the body limit.
  server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    std::string encoding = request.get_header_value("Content-Encoding");
    if (encoding.empty() || encoding == "identity") return httplib::Server::HandlerResponse::Unhandled;
    response.status = 415;
    response.set_header("Connection", "close");
    response.set_content("compressed bodies are not accepted\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->set_error_handler([maxBodyBytes](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) response.set_content(reasonFor(response.status, maxBodyBytes) + "\n", "text/plain");
  });
}

CollectorServer::~CollectorServer() = default;

int CollectorServer::bind(const std::string& host, int port) {
  int bound = port;
  bool ok = port == 0 ? (bound = server_->bind_to_any_port(host)) > 0 : server_->bind_to_port(host, port);
  if (!ok) throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port));
  return bound;
}

void CollectorServer::addPostRoute(const std::string& path,
                                   std::function<IntakeAnswer(const std::string& body)> handler) {
  server_->Post(path, [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
    IntakeAnswer answer = handler(request.body);
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType.c_str());
    requestNote = answer.summary;
  });
}

void CollectorServer::serve() {
  if (!stopRequested_) server_->listen_after_bind();
  finished_ = true;
}

void CollectorServer::stop() {
  stopRequested_ = true;
  // The server ignores a stop before it runs: repeat it until it took or serving is over.
  while (!finished_) {
    bool wasRunning = server_->is_running();
    server_->stop();
    if (wasRunning) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace collector
