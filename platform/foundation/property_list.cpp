/*
 * Converts Value trees to and from libplist nodes, writing binary or XML property lists and
 * parsing either back. toNode and containerNode recurse down a Value and build a node tree that
 * the caller frees through PlistPtr; any unconvertible item fails the whole tree. fromNode walks a
 * parsed tree with a depth limit, and any unsupported node type makes the parse answer nothing.
 * Dates come back as plain numbers, so they do not return as dates.
 */
#include "platform/foundation/property_list.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace platform {
namespace {

// Deleter that frees a whole node tree.
struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

plist_t toNode(const Value& value);

plist_t containerNode(const Value& value) {
  if (value.is_array()) {
    plist_t array = plist_new_array();
    for (const auto& item : value) {
      plist_t child = toNode(item);
      // The failed child has nothing to free. The partly built container owns the children
      // appended so far, so freeing it frees them too.
      if (!child) {
        plist_free(array);
        return nullptr;
      }
      plist_array_append_item(array, child);
    }
    return array;
  }
  plist_t dict = plist_new_dict();
  for (const auto& [key, item] : value.items()) {
    plist_t child = toNode(item);
    if (!child) {
      plist_free(dict);
      return nullptr;
    }
    // The dictionary takes ownership of the child, as the array does above.
    plist_dict_set_item(dict, key.c_str(), child);
  }
  return dict;
}

plist_t toNode(const Value& value) {
  switch (value.type()) {
    case Value::value_t::object:
    case Value::value_t::array:
      return containerNode(value);
    case Value::value_t::string:
      return plist_new_string(value.get_ref<const std::string&>().c_str());
    case Value::value_t::boolean:
      return plist_new_bool(value.get<bool>() ? 1 : 0);
    case Value::value_t::number_integer:
      // A negative integer is stored as its two's complement bit pattern; for example, -1 becomes
      // 0xFFFFFFFFFFFFFFFF. It is turned back into -1 when read.
      return plist_new_uint(static_cast<uint64_t>(value.get<int64_t>()));
    case Value::value_t::number_unsigned:
      return plist_new_uint(value.get<uint64_t>());
    case Value::value_t::number_float:
      return plist_new_real(value.get<double>());
    case Value::value_t::binary: {
      const auto& bin = value.get_binary();
      return plist_new_data(reinterpret_cast<const char*>(bin.data()), bin.size());
    }
    default:
      // A null anywhere in the tree makes the whole conversion answer nothing, which is why
      // archivedData refuses values holding null.
      return nullptr;  // null and discarded have no property-list form
  }
}

std::optional<Value> fromNode(plist_t node, int depth) {
  // The limit counts the levels below the root, so the root sits at depth 0.
  if (depth > 512) return std::nullopt;  // refuse absurd nesting instead of exhausting the stack
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      Value object = Value::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, it, &key, &child);
        // The iterator signals the end with a null key or child. A key may still be set then and
        // is freed.
        if (!key || !child) {
          std::free(key);
          break;
        }
        auto converted = fromNode(child, depth + 1);
        std::string name(key);
        std::free(key);
        if (!converted) {
          // The iterator is freed on the failure path as well as after the loop.
          std::free(it);
          return std::nullopt;
        }
        object[name] = std::move(*converted);
      }
      std::free(it);
      return object;
    }
    case PLIST_ARRAY: {
      Value array = Value::array();
      uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i) {
        auto converted = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!converted) return std::nullopt;
        array.push_back(std::move(*converted));
      }
      return array;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      std::string result = text ? text : "";
      std::free(text);
      return Value(result);
    }
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return Value(flag != 0);
    }
    case PLIST_UINT: {
      uint64_t number = 0;
      plist_get_uint_val(node, &number);
      return Value(static_cast<int64_t>(number));  // negative integers are stored two's complement
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return Value(number);
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      // A data node with no bytes becomes empty data.
      Value data = dataValue(std::string_view(bytes ? bytes : "", bytes ? length : 0));
      std::free(bytes);
      return data;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // The node holds seconds since the reference date, shifted here by kReferenceDateOffset. For
      // example, sec = 10 and usec = 500000 give kReferenceDateOffset + 10.5.
      return Value(kReferenceDateOffset + sec + usec / 1e6);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Bytes> binaryPropertyList(const Value& value) {
  PlistPtr root(toNode(value));
  if (!root) return std::nullopt;
  char* out = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &out, &length);
  // A failed write leaves out null and answers nothing.
  if (!out) return std::nullopt;
  // The text is copied into Bytes first because the library's buffer must be released with its own
  // free function.
  Bytes bytes(out, out + length);
  plist_to_bin_free(out);
  return bytes;
}

std::optional<std::string> xmlPropertyList(const Value& value) {
  PlistPtr root(toNode(value));
  if (!root) return std::nullopt;
  char* out = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &out, &length);
  if (!out) return std::nullopt;
  std::string text(out, length);
  plist_to_xml_free(out);
  return text;
}

std::optional<Value> parsePropertyList(std::string_view bytes) {
  // The library takes a 32-bit length, so empty input and input longer than that length type
  // allows are refused before parsing.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t node = nullptr;
  // The library works out the format from the bytes themselves, so binary and XML lists both parse
  // here.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
  if (!node) return std::nullopt;
  // The tree is owned from here on and freed after conversion, on success or failure.
  PlistPtr root(node);
  return fromNode(node, 0);
}

}  // namespace platform
