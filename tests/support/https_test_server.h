#pragma once
// A small HTTPS server for tests, on 127.0.0.1 and a free port, with a certificate made for the
// test (by the openssl program) and signed by the test's own authority. Each request is recorded
// and answered by a responder the test can change at any time; an answer can stall until the
// server stops, to try a client's timeouts.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct ReceivedRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // as received; names as the client wrote them
  std::string body;
};

struct CannedAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  bool stall = false;  // never answer (until the server stops)
};

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made in `folder`:
// "<name>-ca.pem", "<name>-server.pem", "<name>-server.key".
struct TestCertificates {
  std::filesystem::path ca, certificate, key;
  static TestCertificates make(const std::filesystem::path& folder, const std::string& name);
};

class HttpsTestServer {
 public:
  using Responder = std::function<CannedAnswer(const ReceivedRequest&)>;

  HttpsTestServer(const TestCertificates& certificates, Responder responder);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  void setResponder(Responder responder);
  std::vector<ReceivedRequest> received() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  Responder responder_;
  std::vector<ReceivedRequest> received_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
int unusedPort();

}  // namespace testing_support
