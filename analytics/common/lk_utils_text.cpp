// LKUtils: text, encoding, digest, cipher, compression and reflection utilities.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

#include "analytics/common/lk_utils.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/json.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/utf8.h"
#include "platform/runtime/class_registry.h"
#include "platform/security/crypto.h"

namespace larkspur {
namespace {

// Lower-case digits serve bytesToHexString; upper-case digits serve md5 and the percent escapes of
// urlEncode.
constexpr const char* kHexLower = "0123456789abcdef";
constexpr const char* kHexUpper = "0123456789ABCDEF";
constexpr const char* kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One process-wide flag string and the mutex that guards it; NoDestructor keeps the string usable
// while the process exits.
std::mutex& flagsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& flagsText() {
  static platform::NoDestructor<std::string> text;
  return *text;
}

// Builds a fixed-size key from raw bytes: a shorter input is zero-padded, and a longer one is cut
// to the key size.
platform::Crypto::Key keyFrom(const uint8_t* bytes, size_t size) {
  platform::Crypto::Key key{};
  std::memcpy(key.data(), bytes, std::min(size, key.size()));
  return key;
}

// Every AES call below uses this same initialisation vector, copied from
// aesInitialisationVector().
platform::Crypto::Iv fixedIv() {
  platform::Crypto::Iv iv{};
  const auto& bytes = LKUtils::aesInitialisationVector();
  std::copy(bytes.begin(), bytes.end(), iv.begin());
  return iv;
}

}  // namespace

// Sixteen bytes, built once on first use and never freed.
const Bytes& LKUtils::aesInitialisationVector() {
  static const platform::NoDestructor<Bytes> iv(
      Bytes{0x1c, 0x08, 0x02, 0x0e, 0x13, 0x06, 0x0b, 0x11, 0x04, 0x1a, 0x09, 0x0d, 0x03, 0x15, 0x07, 0x2e});
  return *iv;
}

int64_t LKUtils::UTCIntervalMS() { return static_cast<int64_t>(platform::Clock::millisecondsSince1970()); }

// Seconds elapsed since the given epoch time, as a fraction; for example, a now of 1000.5 and an
// argument of 990 give 10.5.
double LKUtils::durationNowWith1970TimeInterval(double seconds) {
  return platform::Clock::secondsSince1970() - seconds;
}

// Renders the 16-byte digest as 32 upper-case hex digits, high nibble first.
std::string LKUtils::md5(const std::string& text) {
  auto digest = platform::Crypto::md5(text);
  std::string out;
  for (uint8_t byte : digest) {
    out += kHexUpper[byte >> 4];
    out += kHexUpper[byte & 15];
  }
  return out;
}

Bytes LKUtils::md5BytesWithString(const std::string& text) {
  auto digest = platform::Crypto::md5(text);
  return Bytes(digest.begin(), digest.end());
}

Bytes LKUtils::md5DataWithData(const Bytes& data) {
  auto digest = platform::Crypto::md5(data);
  return Bytes(digest.begin(), digest.end());
}

// Lower-case hex of at most `length` bytes: {0xAB, 0x01, 0xFF} with length 2 gives "ab01". A
// length of zero or less gives "", and a length past the end stops at the last byte.
std::string LKUtils::bytesToHexString(const Bytes& bytes, int64_t length) {
  if (length <= 0) return "";
  size_t count = std::min(bytes.size(), static_cast<size_t>(length));
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kHexLower[bytes[i] >> 4];
    out += kHexLower[bytes[i] & 15];
  }
  return out;
}

std::string LKUtils::urlEncode(const std::string& text) {
  static constexpr std::string_view reserved = "!*'\"();:@&=+$,/?%#[]% ";
  std::string out;
  for (unsigned char c : text) {
    // Only letters, digits and "-._~" stay as they are; the reserved set and everything else,
    // UTF-8 bytes included, is escaped.
    bool plain = c < 0x80 && (std::isalnum(c) != 0 || (c != 0 && std::strchr("-._~", c)));
    if (plain && reserved.find(static_cast<char>(c)) == std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      // Each escaped byte becomes three characters, so "a b/é" encodes as "a%20b%2F%C3%A9".
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    }
  }
  return out;
}

std::string LKUtils::urlDecode(const std::string& text) {
  std::string out;
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' is decoded only when two hex digits of either case follow it, so "%41b" gives "Ab". A
    // lone "%4" or a "%zz" is copied through unchanged, and '+' is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> LKUtils::JSONFragment(const Value& value) { return platform::jsonText(value); }

// An empty text and text that fails to parse both give a null Value, so a caller cannot tell them
// apart.
Value LKUtils::JSONValue(const std::string& text) {
  if (text.empty()) return Value();
  return platform::parseJson(text).value_or(Value());
}

// Each full group of three bytes becomes four characters. The capacity (n + 2) / 3 * 4 covers the
// padded tail as well.
std::string LKUtils::encodeBase64(const Bytes& data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kBase64Alphabet[n >> 18];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
  // One or two leftover bytes are padded with '=': {0x4D} gives "TQ==" and {0x4D, 0x61} gives
  // "TWE=".
  if (i < data.size()) {
    uint32_t n = data[i] << 16;
    if (i + 1 < data.size()) n |= data[i + 1] << 8;
    out += kBase64Alphabet[n >> 18];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += i + 1 < data.size() ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Bytes LKUtils::decodeBase64(const std::string& text) {
  // The reverse table maps each alphabet character to its 6-bit value and every other byte to -1.
  // It is built once, on first call.
  static const auto table = [] {
    std::array<int, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    return values;
  }();
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : text) {
    if (c == '=') break;  // padding ends the data
    int value = table[c];
    if (value < 0) continue;  // junk outside the alphabet is skipped
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    // A byte is emitted each time eight bits are buffered. Bits left over at the end are dropped,
    // so "TQ" (12 bits) yields one byte and discards four.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// The string and byte overloads differ only in where the key bytes come from; both pass through
// keyFrom and fixedIv.
std::optional<Bytes> LKUtils::AES128EncryptData(const Bytes& data, const std::string& key) {
  return platform::Crypto::aes128CbcEncrypt(data, keyFrom(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                                            fixedIv());
}

std::optional<Bytes> LKUtils::AES128EncryptData(const Bytes& data, const Bytes& key) {
  return platform::Crypto::aes128CbcEncrypt(data, keyFrom(key.data(), key.size()), fixedIv());
}

std::optional<Bytes> LKUtils::AES128DecryptData(const Bytes& data, const std::string& key) {
  return platform::Crypto::aes128CbcDecrypt(data, keyFrom(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                                            fixedIv());
}

std::optional<Bytes> LKUtils::AES128DecryptData(const Bytes& data, const Bytes& key) {
  return platform::Crypto::aes128CbcDecrypt(data, keyFrom(key.data(), key.size()), fixedIv());
}

std::string LKUtils::getString(const std::string& text, int64_t bytesLength) {
  // A length of zero or less, an empty text, or a length at or past the end returns the whole
  // text.
  if (bytesLength <= 0 || text.empty() || static_cast<size_t>(bytesLength) >= text.size()) return text;
  size_t cut = static_cast<size_t>(bytesLength);
  // Step back over continuation bytes so the cut falls on a character boundary.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // For example, "aé" (61 C3 A9) cut at 2 lands on the continuation byte A9, steps back to 1, and
  // gives "a".
  return text.substr(0, cut);
}

bool LKUtils::notEmptyString(const std::string& text) { return !platform::utf8::isAllWhitespace(text, true); }

// A value that is not a string always counts as empty.
bool LKUtils::notEmptyString(const Value& value) {
  return value.is_string() && notEmptyString(value.get<std::string>());
}

std::optional<Bytes> LKUtils::deflatedData(const Bytes& source) {
  return deflatedDataPrefixedWith({}, Z_DEFAULT_COMPRESSION, source);
}

// Same as deflatedData without a prefix, but it reads the string's bytes directly. compressBound
// sizes the buffer, which is then shrunk to the length zlib reports.
std::optional<Bytes> LKUtils::deflatedText(std::string_view text) {
  uLongf capacity = compressBound(static_cast<uLong>(text.size()));
  Bytes out(capacity);
  if (compress2(out.data(), &capacity, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return std::nullopt;
  }
  out.resize(capacity);
  return out;
}

// The prefix is copied first and zlib writes after it. A 2-byte prefix and 10 compressed bytes
// give a 12-byte result; any zlib failure gives nothing.
std::optional<Bytes> LKUtils::deflatedDataPrefixedWith(const Bytes& prefix, int level, const Bytes& source) {
  uLongf capacity = compressBound(static_cast<uLong>(source.size()));
  Bytes out(prefix.size() + capacity);
  std::copy(prefix.begin(), prefix.end(), out.begin());
  if (compress2(out.data() + prefix.size(), &capacity, source.data(), static_cast<uLong>(source.size()), level) !=
      Z_OK) {
    return std::nullopt;
  }
  out.resize(prefix.size() + capacity);
  return out;
}

// Inflates in 16 KiB chunks. The result is returned only when zlib reaches the stream end;
// truncated or corrupt input, or an init failure, gives nothing.
std::optional<Bytes> LKUtils::inflatedData(const Bytes& source, size_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(source.data());
  stream.avail_in = static_cast<uInt>(source.size());
  Bytes out;
  uint8_t chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = chunk;
    stream.avail_out = sizeof(chunk);
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.insert(out.end(), chunk, chunk + (sizeof(chunk) - stream.avail_out));
    // The limit is checked after each chunk is appended, so up to one chunk past the limit is
    // buffered before the call fails. An output of exactly `limit` bytes still succeeds.
    if (out.size() > limit) status = Z_MEM_ERROR;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

// Flags are concatenated with no separator, in call order; an empty flag is ignored.
void LKUtils::appendComponentFlag(const std::string& flag) {
  if (flag.empty()) return;
  std::lock_guard lock(flagsMutex());
  flagsText() += flag;
}

std::string LKUtils::componentFlags() {
  std::lock_guard lock(flagsMutex());
  // Returns a copy taken under the lock, so a caller never sees a half-appended flag.
  return flagsText();
}

std::optional<Value> LKUtils::performClass(const std::string& className, const std::string& method,
                                           const std::optional<Value>& object) {
  std::vector<Value> arguments;
  // The object, when present, becomes the only argument; without one the call passes no arguments.
  if (object) arguments.push_back(*object);
  return invoke(className, method, arguments);
}

std::optional<Value> LKUtils::invoke(const std::string& className, const std::string& selector,
                                     const std::vector<Value>& arguments) {
  // Empty names return nothing without reaching the registry.
  if (className.empty() || selector.empty()) return std::nullopt;
  return platform::ClassRegistry::shared().call(className, selector, arguments);
}

bool LKUtils::loadSysFramework(const std::string& name) {
  // System frameworks are modules registered under their name; there is nothing to load here.
  return !name.empty() && platform::ClassRegistry::shared().classExists(name);
}

}  // namespace larkspur
