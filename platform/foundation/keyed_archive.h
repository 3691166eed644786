#pragma once
// Keyed archives: a Value stored as bytes (a binary property list under a root key), the form
// in which settings, keychain items and pasteboards hold whole objects.

#include <optional>

#include "platform/foundation/value.h"

namespace platform {

// Nothing when the value cannot be archived (it holds null).
std::optional<Bytes> archivedData(const Value& value);
// Nothing when the bytes are not an archive made by archivedData.
std::optional<Value> unarchivedObject(const Bytes& bytes);

}  // namespace platform
