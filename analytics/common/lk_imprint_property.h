#pragma once
// Reading one value of the stored imprint (the setting "lkImprint", an encoded LKTImprint).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace larkspur {

// The value text of `key` in the encoded imprint; nothing when the bytes are absent or do not
// decode, or the key is absent or its value unset. The checksum plays no part.
std::optional<std::string> imprintWithData(const std::optional<platform::Bytes>& bytes, const std::string& key);

// The same over the stored imprint.
std::optional<std::string> imprintProperty(const std::string& key);

// A stored imprint value read as an integer, the one way every reader takes it: leading blanks,
// an optional sign and decimal digits, up to the first other character ("01", " 1" and "1.0" are
// 1); nothing when the value is absent or starts with no digit.
std::optional<int64_t> imprintIntegerProperty(const std::string& key);

// A stored imprint value read as decimal seconds ("12", "2.5"); nothing when absent or not
// decimal (hexadecimal, exponents, "inf" and "nan" included).
std::optional<double> imprintDecimalProperty(const std::string& key);

}  // namespace larkspur
