/*
 * Reads and writes the property-list files that hold a program's state, using parsePropertyList,
 * binaryPropertyList and writeFileAtomically. A read yields either a value of the requested
 * top-level kind or nothing. When the content is damaged, the file is renamed aside so that it is
 * kept but never read again.
 */
#include "platform/foundation/property_list_file.h"

#include <unistd.h>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/foundation/property_list.h"

namespace platform {
namespace fs = std::filesystem;

std::optional<Value> readPropertyListFile(const fs::path& file, Value::value_t kind, const std::string& what) {
  std::error_code error;
  removeAbandonedTemporaries(file);
  if (!fs::exists(file, error)) return std::nullopt;
  auto bytes = readWholeFile(file);
  std::optional<Value> parsed;
  if (bytes) parsed = parsePropertyList(*bytes);
  // A file that parses but has another top-level kind (an array where a dictionary is wanted) is
  // treated as damaged, the same as unreadable bytes.
  if (parsed && parsed->type() == kind) return parsed;
  fs::path aside = file.string() + ".corrupt-" + std::to_string(static_cast<long long>(Clock::secondsSince1970())) +
                   "-" + std::to_string(::getpid());
  fs::rename(file, aside, error);
  logf(LogLevel::Error, "%s %s is damaged; moved aside to %s%s", what.c_str(), file.c_str(), aside.c_str(),
       error ? (" (move failed: " + error.message() + ")").c_str() : "");
  return std::nullopt;
}

bool writePropertyListFile(const fs::path& file, const Value& value, unsigned mode) {
  auto bytes = binaryPropertyList(value);
  if (!bytes) {
    logf(LogLevel::Error, "%s: the values cannot be written as a property list", file.c_str());
    return false;
  }
  return writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), mode);
}

}  // namespace platform
