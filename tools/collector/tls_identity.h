#pragma once
// The certificate the collector serves with. Without one given by the user it makes its own in
// the data folder on first start: a certificate authority of its own ("ca.pem", which a host
// trusts) and a server certificate it signed for localhost, 127.0.0.1, ::1 and the listening
// host ("server.pem" with the chain, "server-key.pem" readable only by the user). The
// authority's private key is never written, so nothing else can be signed with it. A stored
// certificate that has expired, or does not name the listening host, is made anew (with a new
// authority, which hosts must trust again).

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace collector {

struct TlsFiles {
  std::filesystem::path certificateChain;
  std::filesystem::path privateKey;
  std::optional<std::filesystem::path> authority;  // the file a host must trust, when known
};

class TlsIdentityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The files in `folder`, made when they are missing or unusable for `host`. Throws
// TlsIdentityError when they cannot be made.
TlsFiles ensureSelfSignedIdentity(const std::filesystem::path& folder, const std::string& host);

}  // namespace collector
