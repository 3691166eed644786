#pragma once
// Reading one value of the stored imprint (the setting "lkImprint", an encoded LKTImprint).

#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace larkspur {

// The value text of `key` in the encoded imprint; nothing when the bytes are absent or do not
// decode, or the key is absent or its value unset. The checksum plays no part.
std::optional<std::string> imprintWithData(const std::optional<platform::Bytes>& bytes, const std::string& key);

// The same over the stored imprint.
std::optional<std::string> imprintProperty(const std::string& key);

}  // namespace larkspur
