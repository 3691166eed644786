#include "platform/foundation/json.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// A tree is serialisable when it holds no data and no non-finite number.
bool serialisable(const Value& value) {
  switch (value.type()) {
    case Value::value_t::binary:
    case Value::value_t::discarded:
      return false;
    case Value::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Value::value_t::array:
    case Value::value_t::object:
      for (const auto& item : value) {
        if (!serialisable(item)) return false;
      }
      return true;
    default:
      return true;
  }
}

// Whether brackets in the text nest deeper than the values may (strings skipped), found before
// the text is parsed.
bool textNestsTooDeep(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxValueNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::optional<std::string> dump(const Value& value, int indent) {
  if (!value.is_array() && !value.is_object()) return std::nullopt;
  if (nestedDeeperThan(value, kMaxValueNesting)) return std::nullopt;
  if (!serialisable(value)) return std::nullopt;
  try {
    return value.dump(indent, ' ', false, Value::error_handler_t::strict);
  } catch (const Value::exception&) {
    return std::nullopt;  // invalid UTF-8 in a string
  }
}

}  // namespace

std::optional<std::string> jsonText(const Value& value) {
  auto text = dump(value, -1);
  if (!text) return std::nullopt;
  // A solidus can only occur inside a string literal, so escaping every one is safe. The text
  // grows in place, filled from its end.
  size_t slashes = static_cast<size_t>(std::count(text->begin(), text->end(), '/'));
  if (slashes == 0) return text;
  size_t from = text->size(), to = from + slashes;
  text->resize(to);
  while (from > 0) {
    char c = (*text)[--from];
    (*text)[--to] = c;
    if (c == '/') (*text)[--to] = '\\';
  }
  return text;
}

std::optional<std::string> prettyJsonText(const Value& value) { return dump(value, 2); }

std::optional<Value> parseJson(std::string_view text) {
  if (textNestsTooDeep(text)) return std::nullopt;
  Value parsed = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !(parsed.is_array() || parsed.is_object())) return std::nullopt;
  return parsed;
}

}  // namespace platform
