/*
 * Decodes UTF-8 one code point at a time with next, and every other function here loops over it. A
 * malformed sequence costs exactly one byte, so each loop always moves forward and ends.
 */
#include "platform/foundation/utf8.h"

namespace platform::utf8 {

std::optional<char32_t> next(std::string_view text, size_t& index) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(index);
  size_t length = lead < 0x80             ? 1
                  : (lead & 0xE0) == 0xC0 ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 0;
  if (length == 0 || index + length > text.size()) {
    ++index;
    return std::nullopt;
  }
  // The lead byte keeps its low 7 - length bits (mask 0x1F for two bytes, 0x0F for three, 0x07 for
  // four), and each continuation byte adds six more.
  char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (size_t k = 1; k < length; ++k) {
    if ((byte(index + k) & 0xC0) != 0x80) {
      ++index;
      return std::nullopt;
    }
    c = (c << 6) | (byte(index + k) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, values past U+10FFFF and surrogates: C0 80 decodes to 0, which is
  // below the two-byte smallest 0x80, and is rejected.
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++index;
    return std::nullopt;
  }
  index += length;
  return c;
}

bool isValid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // Most text is ASCII: a byte below 0x80 is a whole character.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (!next(text, i)) {
      return false;
    }
  }
  return true;
}

bool isWhitespace(char32_t c, bool newlines) {
  switch (c) {
    case 0x09:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:  // line and paragraph separators break lines
    case 0x2029:
      return newlines;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isAllWhitespace(std::string_view text, bool newlines) {
  for (size_t i = 0; i < text.size();) {
    auto c = next(text, i);
    if (!c || !isWhitespace(*c, newlines)) return false;
  }
  return true;
}

size_t utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    auto c = next(text, i);
    // A code point above U+FFFF needs a surrogate pair of two UTF-16 units, so U+1F600 counts 2.
    units += c && *c > 0xFFFF ? 2 : 1;
  }
  return units;
}

}  // namespace platform::utf8
