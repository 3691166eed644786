/*
 * Reads single values from the stored imprint, decoding the stored bytes into an LKTImprint only
 * when they differ from the bytes decoded last, and shares that one decoded record among all
 * callers. imprintProperty fetches the setting and hands it to imprintWithData; the integer and
 * decimal readers then parse the returned text strictly, accepting only leading blanks, an
 * optional sign and plain digits.
 */
#include "analytics/common/lk_imprint_property.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <string_view>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_imprint.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

namespace {

// The stored imprint decoded once per change: lookups compare the stored bytes with the ones
// decoded last and decode only when they differ. Any thread.
struct DecodedImprint {
  std::mutex mutex;
  // The bytes that produced imprint; a lookup compares the stored bytes with these.
  platform::Bytes bytes;
  std::shared_ptr<const LKTImprint> imprint;
};

// Only one record is cached, so alternating between two different byte strings decodes each time.
// A record that fails part-way is cached as well, so the same bytes are not decoded again. Earlier
// callers keep their shared pointer after a replacement.
std::shared_ptr<const LKTImprint> decoded(const platform::Bytes& bytes) {
  static platform::NoDestructor<DecodedImprint> last([] { return DecodedImprint{}; });
  std::lock_guard lock(last->mutex);
  if (last->imprint && last->bytes == bytes) return last->imprint;
  auto imprint = std::make_shared<LKTImprint>();
  try {
    decodeRecord(bytes, *imprint);
  } catch (const LKTException& error) {
    LK_LOG(kLKLogFlagError, "Exception occurred: %@, %@", error.name(), error.reason());
    // The fields read before the break still count.
  }
  last->bytes = bytes;
  last->imprint = std::move(imprint);
  return last->imprint;
}

}  // namespace

std::optional<std::string> imprintWithData(const std::optional<platform::Bytes>& bytes, const std::string& key) {
  // Absent or empty bytes give nothing without touching the cache.
  if (!bytes || bytes->empty()) return std::nullopt;
  auto imprint = decoded(*bytes);
  if (!imprint->property()) return std::nullopt;
  auto found = imprint->property()->find(key);
  if (found == imprint->property()->end()) return std::nullopt;
  return found->second.value();
}

std::optional<std::string> imprintProperty(const std::string& key) {
  // The setting is fetched on every call; decoding runs only when its bytes have changed.
  return imprintWithData(platform::bytesOf(LKConfigureCache::objectWithKey("lkImprint")), key);
}

namespace {
// Strips only spaces and tabs, not other whitespace.
std::string_view withoutLeadingBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}
}  // namespace

std::optional<int64_t> imprintIntegerProperty(const std::string& key) {
  auto text = imprintProperty(key);
  if (!text) return std::nullopt;
  std::string_view rest = withoutLeadingBlanks(*text);
  // The "+" is removed by hand because from_chars does not accept it. Example: " +12abc" gives 12,
  // and a value out of int64 range gives nothing.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}

std::optional<double> imprintDecimalProperty(const std::string& key) {
  auto text = imprintProperty(key);
  if (!text) return std::nullopt;
  std::string_view rest = withoutLeadingBlanks(*text);
  // The first-character test rejects "inf" and "nan"; "-inf" passes it, but isfinite rejects the
  // result below.
  if (rest.empty() || !(std::isdigit(static_cast<unsigned char>(rest.front())) || rest.front() == '.' ||
                        rest.front() == '-' || rest.front() == '+')) {
    return std::nullopt;
  }
  if (rest.front() == '+') rest.remove_prefix(1);
  double value = 0;
  // The fixed format stops parsing at an exponent or a hexadecimal prefix, so "2.5s" gives 2.5 and
  // "1e3" gives 1.
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::fixed);
  if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace larkspur
