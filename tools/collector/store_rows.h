#pragma once
// Values of a store's answer rows (SQLite columns or ClickHouse JSON) as the page's types.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "tools/collector/package_rows.h"

namespace collector {

inline int64_t rowInteger(const platform::Value& value) { return integerOf(value).value_or(0); }
inline std::optional<int64_t> rowOptionalInteger(const platform::Value& value) {
  return value.is_null() ? std::nullopt : integerOf(value);
}
inline std::string rowText(const platform::Value& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}
inline std::optional<std::string> rowOptionalText(const platform::Value& value) {
  return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

}  // namespace collector
