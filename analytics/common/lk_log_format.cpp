/*
 * Expands printf-style placeholders against a list of platform values, taking one argument per
 * conversion in order. describeValue renders %@ and %s, and snprintf renders the numeric
 * conversions. Flags, width and length modifiers are parsed and then skipped, and only the
 * precision of %f, %g and %e is used. An unknown or unfinished placeholder is copied into the
 * output as written.
 */
#include "analytics/common/lk_log_format.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/json.h"

namespace larkspur {

std::string describeValue(const platform::Value& value) {
  if (value.is_null()) return "(null)";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  // Floats are checked before the JSON fallback, so 0.1 prints as "0.1" through %g. Integers and
  // containers go to prettyJsonText, and dump() is used only when that gives nothing.
  if (value.is_number_float()) {
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value.get<double>());
    return text;
  }
  if (value.is_binary()) return "<data of " + std::to_string(value.get_binary().size()) + " bytes>";
  if (auto text = platform::prettyJsonText(value)) return *text;
  return value.dump();
}

std::string formatLogText(const std::string& format, const std::vector<platform::Value>& arguments) {
  std::string out;
  size_t next = 0;
  auto argument = [&]() -> const platform::Value* { return next < arguments.size() ? &arguments[next++] : nullptr; };
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone '%' at the very end is copied as a plain character.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    // Collect flags, width, precision and length, then the conversion.
    size_t start = i++;
    while (i < format.size() && std::strchr("-+ #0123456789.", format[i])) ++i;
    // Holds flags, width and precision together, for example "-8.3" for "%-8.3f"; only the part
    // after the dot is read later.
    std::string precision = format.substr(start + 1, i - start - 1);
    while (i < format.size() && std::strchr("hlqzjt", format[i])) ++i;
    // The format ended inside a placeholder, as in "abc %5l", so the unfinished part is copied
    // verbatim and formatting stops.
    if (i >= format.size()) {
      out += format.substr(start);
      break;
    }
    char conversion = format[i];
    if (conversion == '%') {
      out += '%';
      continue;
    }
    // Every conversion except %% takes the next argument, including one that ends in the default
    // case below.
    const platform::Value* value = argument();
    if (!value || value->is_null()) {
      out += "(null)";
      continue;
    }
    char text[128];
    switch (conversion) {
      case '@':
      case 's':
        out += describeValue(*value);
        break;
      case 'd':
      case 'i':
      case 'u':
        if (auto number = platform::integerOf(*value)) {
          std::snprintf(text, sizeof(text), "%" PRId64, *number);
          out += text;
        } else {
          out += describeValue(*value);
        }
        break;
      case 'x':
      case 'X':
        // The cast shows negatives in two's complement, so -1 prints as ffffffffffffffff.
        if (auto number = platform::integerOf(*value)) {
          std::snprintf(text, sizeof(text), conversion == 'x' ? "%" PRIx64 : "%" PRIX64,
                        static_cast<uint64_t>(*number));
          out += text;
        }
        break;
      case 'f':
      case 'g':
      case 'e':
        if (auto number = platform::doubleOf(*value)) {
          auto dot = precision.find('.');
          // For "%-8.3f" this gives 3 digits, "%.f" gives 0, and no dot gives 6; the clamp bounds
          // the request to 0 to 30.
          int digits = dot == std::string::npos ? 6 : std::atoi(precision.c_str() + dot + 1);
          digits = std::clamp(digits, 0, 30);
          if (conversion == 'f') std::snprintf(text, sizeof(text), "%.*f", digits, *number);
          if (conversion == 'g') std::snprintf(text, sizeof(text), "%.*g", digits, *number);
          if (conversion == 'e') std::snprintf(text, sizeof(text), "%.*e", digits, *number);
          out += text;
        }
        break;
      case 'c':
        // An integer keeps its low byte, so 65 gives 'A'; a non-empty string gives its first
        // character.
        if (auto number = platform::integerOf(*value)) {
          out += static_cast<char>(*number);
        } else if (value->is_string() && !value->get<std::string>().empty()) {
          out += value->get<std::string>()[0];
        }
        break;
      default:
        // An unknown conversion such as %y is echoed as written, although its argument has already
        // been used.
        out += format.substr(start, i - start + 1);
        break;
    }
  }
  return out;
}

}  // namespace larkspur
