#pragma once
// UTF-8 text as the phone's string type sees it: validity, code points, white space and
// lengths in UTF-16 code units (what a phone string calls its length). Nothing here throws.

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValid(std::string_view text);

// The code point starting at `text[index]`, advancing `index` past it; nothing (and `index`
// advanced by one byte) when the bytes there are not well-formed.
std::optional<char32_t> next(std::string_view text, size_t& index);

// Unicode white space: spaces and separators (general categories Zs, Zl, Zp) and the
// tab; with `newlines`, also the line feed, vertical tab, form feed, carriage return and U+0085.
bool isWhitespace(char32_t c, bool newlines);

// True when every code point is white space (newlines included or not); an empty text is.
// Bytes that are not well-formed UTF-8 count as content.
bool isAllWhitespace(std::string_view text, bool newlines);

// The length in UTF-16 code units; a malformed byte counts as one unit.
size_t utf16Length(std::string_view text);

}  // namespace platform::utf8
