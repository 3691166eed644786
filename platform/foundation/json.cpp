#include "platform/foundation/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/foundation/json_writer.h"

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

bool writable(const Value& value);

std::optional<std::string> dump(const Value& value, int indent) {
  if (!writable(value)) return std::nullopt;
  try {
    return value.dump(indent, ' ', false, Value::error_handler_t::strict);
  } catch (const Value::exception&) {
    return std::nullopt;  // invalid UTF-8 in a string
  }
}

bool writable(const Value& value) {
  return (value.is_array() || value.is_object()) && !nestedDeeperThan(value, kMaxValueNesting) && serialisable(value);
}

// Writes the compact text the serialiser writes, to the byte, but faster: strings of plain
// printable ASCII (nearly all the library writes) are copied as they are, with "/" written as
// "\/"; any other string and every floating-point number is written by the serialiser itself.
// A solidus can only occur inside a string literal, so escaping every one is safe.
class CompactWriter {
 public:
  explicit CompactWriter(JsonSink& sink) : sink_(sink) { buffer_.reserve(kFlushAt + 256); }
  // Throws Value::exception for a string that is not valid UTF-8.
  void write(const Value& value) {
    switch (value.type()) {
      case Value::value_t::object: {
        put('{');
        bool first = true;
        for (const auto& [key, item] : value.get_ref<const Value::object_t&>()) {
          if (!first) put(',');
          first = false;
          string(key);
          put(':');
          write(item);
        }
        put('}');
        break;
      }
      case Value::value_t::array: {
        put('[');
        bool first = true;
        for (const auto& item : value.get_ref<const Value::array_t&>()) {
          if (!first) put(',');
          first = false;
          write(item);
        }
        put(']');
        break;
      }
      case Value::value_t::string:
        string(value.get_ref<const std::string&>());
        break;
      case Value::value_t::boolean:
        put(value.get<bool>() ? std::string_view("true") : std::string_view("false"));
        break;
      case Value::value_t::number_integer:
        number(value.get<int64_t>());
        break;
      case Value::value_t::number_unsigned:
        number(value.get<uint64_t>());
        break;
      case Value::value_t::number_float:
        put(value.dump());
        break;
      default:  // null; data and discarded values never get here (writable)
        put(std::string_view("null"));
        break;
    }
    if (buffer_.size() >= kFlushAt) flush();
  }
  void flush() {
    if (buffer_.empty()) return;
    sink_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  static constexpr size_t kFlushAt = 64 * 1024;

  void put(char c) { buffer_.push_back(c); }
  void put(std::string_view text) { buffer_.append(text); }
  template <typename Number>
  void number(Number n) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    buffer_.append(digits, static_cast<size_t>(end - digits));
  }
  static bool plain(const std::string& text) {
    for (unsigned char c : text) {
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
  }
  void withSlashesEscaped(std::string_view text) {
    for (size_t slash; (slash = text.find('/')) != std::string_view::npos;) {
      buffer_.append(text.substr(0, slash));
      buffer_.append("\\/", 2);
      text.remove_prefix(slash + 1);
    }
    buffer_.append(text);
  }
  void string(const std::string& text) {
    if (plain(text)) {
      put('"');
      withSlashesEscaped(text);
      put('"');
    } else {
      withSlashesEscaped(Value(text).dump(-1, ' ', false, Value::error_handler_t::strict));
    }
  }

  JsonSink& sink_;
  std::string buffer_;
};

class StringSink : public JsonSink {
 public:
  explicit StringSink(std::string& text) : text_(text) {}
  void write(const char* data, size_t size) override { text_.append(data, size); }

 private:
  std::string& text_;
};

}  // namespace

bool writeJsonText(const Value& value, JsonSink& sink) {
  if (!writable(value)) return false;
  try {
    CompactWriter writer(sink);
    writer.write(value);
    writer.flush();
    return true;
  } catch (const Value::exception&) {
    return false;  // invalid UTF-8 in a string
  }
}

std::optional<std::string> jsonText(const Value& value) {
  std::string text;
  StringSink sink(text);
  if (!writeJsonText(value, sink)) return std::nullopt;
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
