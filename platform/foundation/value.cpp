/*
 * Helpers around the ordered JSON type used as Value. They build data values and read members and
 * numbers without throwing. They also pick an integer or real form for a number and measure
 * nesting without recursion.
 */
#include "platform/foundation/value.h"

#include <cmath>

#include "platform/foundation/no_destructor.h"

namespace platform {

Value dataValue(const Bytes& bytes) {
  return Value::binary(Value::binary_t::container_type(bytes.begin(), bytes.end()));
}

Value dataValue(std::string_view bytes) {
  return Value::binary(Value::binary_t::container_type(bytes.begin(), bytes.end()));
}

std::optional<Bytes> bytesOf(const Value& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bin = value.get_binary();
  return Bytes(bin.begin(), bin.end());
}

std::optional<std::string> stringOf(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> stringAt(const Value& object, std::string_view key) {
  return stringOf(memberOf(object, key));
}

std::optional<int64_t> integerOf(const Value& value) {
  if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
  if (value.is_number_integer()) return value.get<int64_t>();
  // A real truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (value.is_number_float()) return static_cast<int64_t>(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return std::nullopt;
}

std::optional<double> doubleOf(const Value& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  return std::nullopt;
}

std::optional<bool> boolOf(const Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  return std::nullopt;
}

Value numberValue(double number) {
  constexpr double kExact = 9007199254740992.0;  // 2^53: every whole double below is exact
  // 3.0 becomes the integer 3 and 2.5 stays a real; from 2^53 up, where doubles stop holding every
  // whole number, values stay real.
  if (std::trunc(number) == number && std::fabs(number) < kExact) return Value(static_cast<int64_t>(number));
  return Value(number);
}

bool nestedDeeperThan(const Value& value, size_t levels) {
  std::vector<std::pair<const Value*, size_t>> waiting{{&value, 0}};
  while (!waiting.empty()) {
    auto [current, depth] = waiting.back();
    waiting.pop_back();
    if (!current->is_array() && !current->is_object()) continue;
    // Depth counts containers from the top. For [[1]] with levels 1, the outer array passes at
    // depth 0 but the inner one reaches 2 and answers true. A scalar at the top is never too deep.
    if (depth + 1 > levels) return true;
    for (const auto& item : *current) waiting.emplace_back(&item, depth + 1);
  }
  return false;
}

const Value& memberOf(const Value& object, std::string_view key) {
  // One shared null that is never destroyed lets a miss still return a reference.
  static const NoDestructor<Value> null;
  if (!object.is_object()) return *null;
  auto it = object.find(key);
  return it == object.end() ? *null : *it;
}

}  // namespace platform
