#pragma once
// Property-list files that hold a program's state (defaults, keychain items): read with damage
// set aside instead of lost, written atomically.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace platform {

// The file's value when it is a property list whose top level is of `kind`. Nothing when the file
// is absent. A file that cannot be read as such is moved aside as "<file>.corrupt-<time>-<pid>"
// (kept for recovery, never deleted), logged with `what`, and answers nothing.
std::optional<Value> readPropertyListFile(const std::filesystem::path& file, Value::value_t kind,
                                          const std::string& what);

// Writes the value as a binary property list with an atomic replace; false (logged) when the
// value cannot be a property list or the write fails.
bool writePropertyListFile(const std::filesystem::path& file, const Value& value, unsigned mode);

}  // namespace platform
