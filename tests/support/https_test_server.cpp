#include "tests/support/https_test_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "tests/support/program_run.h"

namespace testing_support {

namespace {

void run(const std::vector<std::string>& arguments) {
  auto result = runProgram(arguments);
  if (result.status != 0) throw std::runtime_error("openssl failed: " + result.err);
}

}  // namespace

TestCertificates TestCertificates::make(const std::filesystem::path& folder, const std::string& name) {
  TestCertificates made{folder / (name + "-ca.pem"), folder / (name + "-server.pem"), folder / (name + "-server.key")};
  auto caKey = folder / (name + "-ca.key"), request = folder / (name + "-server.csr");
  auto extensions = folder / (name + "-server.ext");
  std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  const std::string curve = "ec_paramgen_curve:prime256v1";
  // The authority is self-signed with an EC P-256 key and is valid for two days; its key stays in
  // the folder for the signing step below.
  run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", caKey.string(), "-out",
       made.ca.string(), "-days", "2", "-subj", "/CN=" + name + " test authority"});
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", made.key.string(), "-out",
       request.string(), "-subj", "/CN=127.0.0.1"});
  run({"openssl", "x509", "-req", "-in", request.string(), "-CA", made.ca.string(), "-CAkey", caKey.string(),
       "-CAcreateserial", "-out", made.certificate.string(), "-days", "2", "-extfile", extensions.string()});
  return made;
}

struct HttpsTestServer::Impl {
  explicit Impl(const TestCertificates& certificates)
      : server(certificates.certificate.c_str(), certificates.key.c_str()) {}
  httplib::SSLServer server;
};

HttpsTestServer::HttpsTestServer(const TestCertificates& certificates, Responder responder)
    : impl_(std::make_unique<Impl>(certificates)), responder_(std::move(responder)) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    ReceivedRequest received{request.path, {}, request.body};
    // Repeated header names collapse to one entry: the last one the request lists wins.
    for (const auto& [name, value] : request.headers) received.headers[name] = value;
    CannedAnswer answer;
    {
      // The responder runs under the same lock as setResponder and received, so it must not call
      // them. A stall waits on the condition, which releases the lock, until the destructor sets
      // stopped_.
      std::unique_lock lock(mutex_);
      received_.push_back(received);
      answer = responder_ ? responder_(received) : CannedAnswer{};
      if (answer.stall) stopping_.wait(lock, [this] { return stopped_; });
    }
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType.c_str());
  };
  // Kept-alive connections end soon after the last request, so stopping never waits long.
  impl_->server.set_keep_alive_timeout(1);
  impl_->server.Post(".*", handle);
  impl_->server.Get(".*", handle);
  // Binding before the thread starts makes port_ known when the constructor returns; the loop
  // below then waits until the server accepts requests.
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Stalled handlers are woken first, so none is still waiting when the server is stopped and its
// thread joined.
HttpsTestServer::~HttpsTestServer() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  impl_->server.stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsTestServer::setResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<ReceivedRequest> HttpsTestServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Binds port zero so the system picks a free port, reads it back and closes the socket; another
// program may take that port afterwards.
int unusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

}  // namespace testing_support
