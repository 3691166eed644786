// The certificate authority and server certificate the collector makes for itself.

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "platform/foundation/atomic_file.h"
#include "tests/support/temp_dir.h"
#include "tools/collector/tls_identity.h"

using collector::ensureSelfSignedIdentity;
using collector::TlsFiles;

namespace {

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// Reads each PEM certificate in the file in order; PEM_read_bio_X509 returns null at the end or on
// bad input, which ends the loop, and a missing file reads as empty text, giving an empty list.
std::vector<Certificate> certificatesIn(const std::filesystem::path& file) {
  std::vector<Certificate> certificates;
  std::string text = platform::readWholeFile(file).value_or("");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate, X509_free);
  }
  return certificates;
}

// Verifies the served chain against the authority file alone, with OpenSSL's strict checks
// (which some clients turn on) and the host name or address a client would check.
std::string verify(const TlsFiles& files, const std::string& host) {
  auto authority = certificatesIn(*files.authority);
  auto chain = certificatesIn(files.certificateChain);
  // Exactly one authority certificate is required; only the chain's first certificate is verified,
  // with no untrusted intermediates passed.
  if (authority.size() != 1 || chain.empty()) return "missing certificates";
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  X509_STORE_add_cert(store.get(), authority[0].get());
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  X509_STORE_CTX_init(context.get(), store.get(), chain[0].get(), nullptr);
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_X509_STRICT);
  X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
  if (host.find_first_not_of("0123456789.:") == std::string::npos) {
    X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size());
  }
  // An empty string means the chain verified; otherwise OpenSSL's error text is returned for the
  // failure message.
  if (X509_verify_cert(context.get()) == 1) return "";
  return X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
}

}  // namespace

TEST(CollectorTlsIdentity, MakesAnAuthorityAndAServerCertificateAndKeepsThem) {
  testing_support::TempDir folder;
  TlsFiles files = ensureSelfSignedIdentity(folder.path(), "127.0.0.1");
  ASSERT_TRUE(files.authority);
  for (const char* host : {"127.0.0.1", "localhost", "::1"}) EXPECT_EQ(verify(files, host), "") << host;
  EXPECT_NE(verify(files, "192.0.2.7"), "");
  // Masking with perms::all drops special bits, leaving the key file readable and writable by its
  // owner only.
  EXPECT_EQ(std::filesystem::status(files.privateKey).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Only the server's key is kept: nothing else could be signed by the authority hosts trust.
  auto keys = 0;
  // Counts the files in the folder whose text contains "PRIVATE KEY".
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    if (platform::readWholeFile(entry.path()).value_or("").find("PRIVATE KEY") != std::string::npos) ++keys;
  }
  EXPECT_EQ(keys, 1);

  auto authority = platform::readWholeFile(*files.authority);
  auto chain = platform::readWholeFile(files.certificateChain);
  // localhost is already covered by the existing certificate, so this call must rewrite neither
  // file.
  ensureSelfSignedIdentity(folder.path(), "localhost");
  EXPECT_EQ(platform::readWholeFile(*files.authority), authority) << "made anew though still usable";
  EXPECT_EQ(platform::readWholeFile(files.certificateChain), chain);

  // Listening on another address needs a certificate that names it.
  TlsFiles moved = ensureSelfSignedIdentity(folder.path(), "192.0.2.7");
  EXPECT_NE(platform::readWholeFile(*moved.authority), authority);
  EXPECT_EQ(verify(moved, "192.0.2.7"), "");
  EXPECT_EQ(verify(moved, "127.0.0.1"), "");
}
