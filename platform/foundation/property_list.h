#pragma once
// Property lists (libplist) to and from Value. Dictionaries, arrays, strings, integers, reals,
// booleans and data map one to one; a date reads as a real holding seconds since 1970.
// Property lists cannot hold null, so a tree with a null anywhere cannot be written.

#include <optional>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform {

// Binary property list bytes, or nothing when the tree holds null or a non-string key.
std::optional<Bytes> binaryPropertyList(const Value& value);

// XML property list text, same rules; for files people read.
std::optional<std::string> xmlPropertyList(const Value& value);

// The value of a binary or XML property list, or nothing when the bytes are not one.
std::optional<Value> parsePropertyList(std::string_view bytes);

// Seconds between 1970-01-01 and 2001-01-01 (the phone's reference date), both UTC.
inline constexpr double kReferenceDateOffset = 978307200.0;

}  // namespace platform
