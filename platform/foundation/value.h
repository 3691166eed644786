#pragma once
// Value: the one dynamic type of the code base (dictionaries, arrays, numbers, strings, booleans,
// data and null). Objects keep insertion order, which is the enumeration order callers rely on.
// Data is the binary subtype; null stands for "nothing" (nil).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

using Value = nlohmann::ordered_json;
using Bytes = std::vector<uint8_t>;

// A Value holding data (binary subtype).
Value dataValue(const Bytes& bytes);
Value dataValue(std::string_view bytes);

// The bytes of a data Value; nothing for any other kind.
std::optional<Bytes> bytesOf(const Value& value);

// Typed reads that answer nothing instead of throwing when the kind is wrong or the key is absent.
std::optional<std::string> stringOf(const Value& value);
std::optional<std::string> stringAt(const Value& object, std::string_view key);
std::optional<int64_t> integerOf(const Value& value);
std::optional<double> doubleOf(const Value& value);
std::optional<bool> boolOf(const Value& value);

// A number as JSON should show it: a whole value within 2^53 as an integer (no ".0"), any
// other value as a real.
Value numberValue(double number);

// The member of an object, or null when `object` is not an object or lacks the key.
const Value& memberOf(const Value& object, std::string_view key);

// How deep arrays and objects may nest in a value that crosses an interface. Copying, comparing
// or writing a Value recurses once per level, so a deeper one would exhaust the stack: callers
// refuse it first, with nestedDeeperThan, which itself uses no recursion.
inline constexpr size_t kMaxValueNesting = 256;
bool nestedDeeperThan(const Value& value, size_t levels);

}  // namespace platform
