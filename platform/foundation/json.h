#pragma once
// JSON text in and out. Only an array or an object is a valid top-level value, as on the phone:
// serialising anything else, or a tree holding data, NaN or infinity, or invalid UTF-8, answers
// nothing; so does parsing text that is not one valid array or object. Trees and texts nested
// deeper than kMaxValueNesting answer nothing too. Nothing here throws.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform {

// Compact JSON text (no spaces; "/" written as "\/", as the phone's serialiser does).
std::optional<std::string> jsonText(const Value& value);

// Multi-line JSON text with two-space indentation, for people; same validity rules.
std::optional<std::string> prettyJsonText(const Value& value);

// The array or object in `text`, or nothing.
std::optional<Value> parseJson(std::string_view text);

}  // namespace platform
