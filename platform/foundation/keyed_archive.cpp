/*
 * Stores a Value as a binary property list inside a two-key wrapper object, and reads it back only
 * from bytes whose wrapper carries the archiver marker.
 */
#include "platform/foundation/keyed_archive.h"

#include "platform/foundation/property_list.h"

namespace platform {
namespace {
constexpr const char* kArchiver = "$archiver";
constexpr const char* kArchiverName = "KeyedArchive";
constexpr const char* kRoot = "root";
}  // namespace

std::optional<Bytes> archivedData(const Value& value) {
  return binaryPropertyList(Value{{kArchiver, kArchiverName}, {kRoot, value}});
}

std::optional<Value> unarchivedObject(const Bytes& bytes) {
  auto parsed = parsePropertyList(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Property lists that parse but lack the marker are refused, so they are not taken for archives.
  if (!parsed || !parsed->is_object() || stringAt(*parsed, kArchiver) != kArchiverName) return std::nullopt;
  auto root = parsed->find(kRoot);
  if (root == parsed->end()) return std::nullopt;
  return *root;
}

}  // namespace platform
