#pragma once
// The collector's HTTPS front: POST /unify_logs and /zcfg go to the intake, GET /healthz
// answers "ok", every request is logged in one line, bodies above the limit are answered 413
// and compressed bodies 415. stop() may come from any thread at any time, even before serve()
// runs; the requests in flight are finished before serve() returns.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "tools/collector/envelope_intake.h"
#include "tools/collector/tls_identity.h"

namespace httplib {
class SSLServer;
}

namespace collector {

class CollectorServer {
 public:
  // Throws std::runtime_error when the certificate or key cannot be used.
  CollectorServer(const TlsFiles& tls, EnvelopeIntake& intake, size_t maxBodyBytes);
  ~CollectorServer();
  CollectorServer(const CollectorServer&) = delete;
  CollectorServer& operator=(const CollectorServer&) = delete;

  // The bound port (the chosen one when `port` is 0); throws std::runtime_error when it cannot.
  int bind(const std::string& host, int port);
  // One more POST endpoint, answered from the request's body by `handler`. Before serve().
  void addPostRoute(const std::string& path, std::function<IntakeAnswer(const std::string& body)> handler);
  void serve();
  void stop();

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace collector
