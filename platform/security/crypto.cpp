/*
 * Wraps OpenSSL's EVP interface. Both cipher directions share runCipher, which owns its context
 * through a unique_ptr. Every entry point first calls keepThroughExit, so the library is
 * initialised once and without its exit-time clean-up.
 */
#include "platform/security/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <memory>

namespace platform {
namespace {

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::optional<Bytes> runCipher(const Bytes& input, const Crypto::Key& key, const Crypto::Iv& iv, bool encrypt) {
  Crypto::keepThroughExit();
  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  // Keeps the input length and the padded result within int, which EVP_CipherUpdate takes and
  // reports in.
  if (input.size() > static_cast<size_t>(INT32_MAX - 32)) return std::nullopt;
  // Padding adds up to one 16-byte block when encrypting: 20 plain bytes become 32, and a 32-byte
  // input becomes 48.
  Bytes output(input.size() + 16);
  int written = 0, final = 0;
  if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1) {
    return std::nullopt;
  }
  if (EVP_CipherFinal_ex(context.get(), output.data() + written, &final) != 1) return std::nullopt;
  // Shrinks to what update and final wrote together; for decryption, final strips the padding.
  output.resize(static_cast<size_t>(written + final));
  return output;
}

}  // namespace

std::optional<Bytes> Crypto::aes128CbcEncrypt(const Bytes& plain, const Key& key, const Iv& iv) {
  return runCipher(plain, key, iv, true);
}

std::optional<Bytes> Crypto::aes128CbcDecrypt(const Bytes& cipher, const Key& key, const Iv& iv) {
  return runCipher(cipher, key, iv, false);
}

void Crypto::keepThroughExit() {
  // The first initialisation decides whether OpenSSL registers its clean-up at exit.
  static const bool ready = [] {
    // A function-local static is initialised once, with concurrent first callers waiting for it,
    // so OpenSSL is initialised a single time.
    return OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) == 1;
  }();
  (void)ready;
}

Crypto::Digest Crypto::md5(std::string_view bytes) {
  keepThroughExit();
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

Crypto::Digest Crypto::md5(const Bytes& bytes) {
  return md5(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace platform
