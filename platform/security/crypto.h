#pragma once
// Crypto: AES-128 in CBC mode with PKCS#7 padding, and MD5 digests (OpenSSL).

#include <array>
#include <optional>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform {

class Crypto {
 public:
  using Key = std::array<uint8_t, 16>;
  using Iv = std::array<uint8_t, 16>;
  using Digest = std::array<uint8_t, 16>;

  // Nothing when the cipher fails (for decryption: a wrong key or damaged bytes that break the
  // padding, or a length that is not a multiple of 16).
  static std::optional<Bytes> aes128CbcEncrypt(const Bytes& plain, const Key& key, const Iv& iv);
  static std::optional<Bytes> aes128CbcDecrypt(const Bytes& cipher, const Key& key, const Iv& iv);

  static Digest md5(std::string_view bytes);
  static Digest md5(const Bytes& bytes);

  // Sets the cryptography library up, once, so that it stays usable while the process exits:
  // uploads and hashing on worker threads may still run then, and a library torn down under
  // them would crash the exit. Everything here calls it; so does whatever else uses the library
  // (the HTTPS client) before its first use.
  static void keepThroughExit();
};

}  // namespace platform
