/*
 * Keeps a self-made TLS identity in a folder. ensureSelfSignedIdentity first checks the stored
 * files with usable, and only when that fails does makeIdentity make a new authority and server
 * certificate and write them. makeCertificate builds a version 3 certificate with a random serial,
 * a validity window, names and extensions, then signs it with SHA-256 using the issuer's key.
 * Every OpenSSL failure goes through fail, which throws TlsIdentityError with OpenSSL's error
 * text. The authority's private key exists only in memory inside makeIdentity.
 */
#include "tools/collector/tls_identity.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/log.h"

namespace collector {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Validity in days for the authority and for the server certificate. kDay is seconds per day: it
// turns days into the seconds X509_gmtime_adj takes, and usable uses it to look one day ahead.
constexpr long kAuthorityDays = 3650;
constexpr long kServerDays = 825;
constexpr long kDay = 86400;

// ERR_get_error takes the earliest queued OpenSSL error. Clearing the queue afterwards keeps a
// stale error from showing up in a later failure's text.
[[noreturn]] void fail(const std::string& what) {
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof(detail));
  ERR_clear_error();
  throw TlsIdentityError(what + " (" + detail + ")");
}

// The 16-byte buffer holds either form. The result decides whether a name is written as IP: or
// DNS:, and which name check usable runs.
bool isAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// These hosts listen on every address, so no single name reaches them.
bool isWildcard(const std::string& host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

// The name a client uses to reach `host`: a wildcard is reached on the loopback address.
std::string reachableName(const std::string& host) { return isWildcard(host) ? "127.0.0.1" : host; }

std::string alternativeNames(const std::string& host) {
  std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
  std::string name = reachableName(host);
  if (name != "localhost" && name != "127.0.0.1" && name != "::1") names += (isAddress(name) ? ",IP:" : ",DNS:") + name;
  return names;
}

// An EC key on the P-256 curve.
Key newKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  if (!key) fail("cannot make a key");
  return key;
}

// X509_add_ext keeps its own copy of the extension, so this one is freed here; -1 appends it after
// the others.
void addExtension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) fail(std::string("cannot make the certificate extension ") + OBJ_nid2sn(nid));
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `subjectKey` named `commonName`, signed by `issuer` (itself when null).
Certificate makeCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long days,
                            const std::vector<std::pair<int, std::string>>& extensions) {
  Certificate certificate(X509_new(), X509_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  // A random 127-bit serial, so each certificate made gets a different one.
  if (!certificate || !serial || !X509_set_version(certificate.get(), X509_VERSION_3) ||
      !BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))) {
    fail("cannot start a certificate");
  }
  // An hour back, so that a client whose clock is a little behind accepts it at once.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  // notAfter is days * kDay seconds from now; for example, kServerDays gives 825 * 86400 =
  // 71,280,000 seconds.
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), days * kDay);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("larkspur-collector"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A null issuer makes the certificate self-signed: its issuer name is its own subject name.
  X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
  if (!X509_set_pubkey(certificate.get(), subjectKey)) fail("cannot put the key into the certificate");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context gives keyid:always an issuer certificate to read the key identifier from; for the
  // self-signed authority, that issuer is the certificate itself.
  X509V3_set_ctx(&context, issuer ? issuer : certificate.get(), certificate.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) addExtension(certificate.get(), context, nid, value.c_str());
  // Signing comes last, because any later change to the certificate would void the signature.
  if (!X509_sign(certificate.get(), issuerKey, EVP_sha256())) fail("cannot sign the certificate");
  return certificate;
}

// write must return 1. BIO_get_mem_data points into memory the BIO owns, so the text is copied
// into the string before the BIO is freed.
std::string pemText(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || write(bio.get()) != 1) fail("cannot write PEM text");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string certificatePem(X509* certificate) {
  return pemText([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

// A missing file gives an empty list; otherwise PEM blocks are read in order until none is left.
std::vector<Certificate> readCertificates(const std::filesystem::path& file) {
  std::vector<Certificate> certificates;
  auto text = platform::readWholeFile(file);
  if (!text) return certificates;
  Bio bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())), BIO_free);
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate, X509_free);
  }
  ERR_clear_error();  // the end of the text reads as an error
  return certificates;
}

// Null when the file is missing or holds no readable private key.
Key readKey(const std::filesystem::path& file) {
  Key key(nullptr, EVP_PKEY_free);
  auto text = platform::readWholeFile(file);
  if (!text) return key;
  Bio bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())), BIO_free);
  key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return key;
}

// The stored files belong together, are valid for at least another day and name the host.
bool usable(const TlsFiles& files, const std::string& host) {
  // The chain needs at least one certificate and the authority file exactly one; the first
  // certificate in the chain is taken as the server's.
  auto chain = readCertificates(files.certificateChain);
  auto authority = readCertificates(*files.authority);
  Key key = readKey(files.privateKey);
  if (chain.empty() || authority.size() != 1 || !key) return false;
  X509* server = chain.front().get();
  // The certificate must outlast this moment, a day from now, so an identity about to expire is
  // replaced before it does.
  time_t tomorrow = std::time(nullptr) + kDay;
  std::string name = reachableName(host);
  bool namesHost = isAddress(name) ? X509_check_ip_asc(server, name.c_str(), 0) == 1
                                   : X509_check_host(server, name.c_str(), name.size(), 0, nullptr) == 1;
  bool fine = X509_check_private_key(server, key.get()) == 1 &&
              X509_verify(server, X509_get0_pubkey(authority.front().get())) == 1 &&
              X509_cmp_time(X509_get0_notAfter(server), &tomorrow) > 0 && namesHost;
  // The failed checks leave errors queued; they are cleared so that fail does not report them
  // later.
  ERR_clear_error();
  return fine;
}

void makeIdentity(const TlsFiles& files, const std::string& host) {
  Key authorityKey = newKey();
  Certificate authority = makeCertificate(authorityKey.get(), "larkspur-collector local authority", nullptr,
                                          authorityKey.get(), kAuthorityDays,
                                          {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                           {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                           {NID_subject_key_identifier, "hash"}});
  Key serverKey = newKey();
  Certificate server = makeCertificate(serverKey.get(), "localhost", authority.get(), authorityKey.get(), kServerDays,
                                       {{NID_basic_constraints, "critical,CA:FALSE"},
                                        {NID_key_usage, "critical,digitalSignature"},
                                        {NID_ext_key_usage, "serverAuth"},
                                        {NID_subject_key_identifier, "hash"},
                                        {NID_authority_key_identifier, "keyid:always"},
                                        {NID_subject_alt_name, alternativeNames(host)}});
  std::string keyPem = pemText(
      [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  std::string authorityPem = certificatePem(authority.get());
  // The private key is written readable only by the user (0600). The chain file holds the server
  // certificate followed by the authority's.
  if (!platform::writeFileAtomically(files.privateKey, keyPem, 0600) ||
      !platform::writeFileAtomically(files.certificateChain, certificatePem(server.get()) + authorityPem, 0644) ||
      !platform::writeFileAtomically(*files.authority, authorityPem, 0644)) {
    throw TlsIdentityError("cannot write the certificate files in " + files.privateKey.parent_path().string());
  }
}

}  // namespace

TlsFiles ensureSelfSignedIdentity(const std::filesystem::path& folder, const std::string& host) {
  // authority is always set here, so usable and makeIdentity can dereference it.
  TlsFiles files{folder / "server.pem", folder / "server-key.pem", folder / "ca.pem"};
  if (usable(files, host)) return files;
  makeIdentity(files, host);
  platform::logf(platform::LogLevel::Warning,
                 "made a new certificate authority for this collector; hosts must trust %s to reach it",
                 files.authority->c_str());
  return files;
}

}  // namespace collector
