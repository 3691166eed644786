/*
 * Manages named pasteboards, one shared object per file path in a process-wide map. Each board
 * holds its items either in memory or in a binary property-list file under the sandbox root.
 * withName finds or opens a board, and the board's persistent flag decides which store readItems
 * and writeItems use. setData reads, changes and writes back the whole item set. One mutex guards
 * the map and every board's persistent flag and memory items; file reads and writes happen outside
 * it.
 */
#include "platform/security/pasteboard.h"

#include <cctype>
#include <map>
#include <mutex>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/sandbox.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}
// The pasteboards this process has opened, by file path.
std::map<std::string, std::shared_ptr<Pasteboard>>& processPasteboards() {
  static NoDestructor<std::map<std::string, std::shared_ptr<Pasteboard>>> boards;
  return *boards;
}

// A file name that keeps every pasteboard name apart and stays inside the folder.
std::string safeFileName(const std::string& name) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  // Escaped bytes become '%' plus two hex digits, and '%' itself is escaped, so distinct names
  // give distinct files. An empty or leading-dot result gets a '%' prefix, so the file name never
  // starts with a dot. For example, "a/b" gives "a%2Fb.pasteboard" and "" gives "%.pasteboard".
  if (out.empty() || out[0] == '.') out = "%" + out;
  return out + ".pasteboard";
}

}  // namespace

Pasteboard::Pasteboard(std::string name) : name_(std::move(name)) {}

fs::path Pasteboard::fileFor(const std::string& name) { return Sandbox::root() / ".pasteboards" / safeFileName(name); }

std::shared_ptr<Pasteboard> Pasteboard::withName(const std::string& name, bool create) {
  if (name.empty()) return nullptr;
  std::lock_guard lock(registryMutex());
  auto& boards = processPasteboards();
  std::string key = fileFor(name).string();  // the same name under another root is another board
  auto found = boards.find(key);
  if (found != boards.end()) return found->second;
  std::error_code error;
  bool onDisk = fs::exists(key, error);
  // A board first opened with create starts in memory only, because nothing is on disk yet; a
  // board found on disk is persistent.
  if (!onDisk && !create) return nullptr;
  auto board = std::make_shared<Pasteboard>(name);
  board->persistent_ = onDisk;
  boards[key] = board;
  return board;
}

void Pasteboard::remove(const std::string& name) {
  std::lock_guard lock(registryMutex());
  // Only the registry's reference is dropped; holders of the old shared_ptr keep a board that a
  // later withName no longer returns.
  processPasteboards().erase(fileFor(name).string());
  std::error_code error;
  fs::remove(fileFor(name), error);
}

bool Pasteboard::isPersistent() const {
  std::lock_guard lock(registryMutex());
  return persistent_;
}

void Pasteboard::setPersistent(bool persistent) {
  Value items;
  {
    std::lock_guard lock(registryMutex());
    if (persistent_ == persistent) return;
    // Only needed when turning persistence on: the memory items become the file's first contents.
    items = persistent_ ? Value::object() : memoryItems_;
    persistent_ = persistent;
  }
  if (persistent) {
    writeItems(items);
  } else {
    std::error_code error;
    fs::remove(fileFor(name_), error);
  }
}

Value Pasteboard::readItems() const {
  {
    std::lock_guard lock(registryMutex());
    if (!persistent_) return memoryItems_;
  }
  auto bytes = readWholeFile(fileFor(name_));
  if (!bytes) return Value::object();
  auto parsed = parsePropertyList(*bytes);
  if (!parsed || !parsed->is_object()) {
    logf(LogLevel::Warning, "pasteboard \"%s\" is unreadable; treated as empty", name_.c_str());
    return Value::object();
  }
  return *parsed;
}

void Pasteboard::writeItems(const Value& items) {
  {
    std::lock_guard lock(registryMutex());
    if (!persistent_) {
      memoryItems_ = items;
      return;
    }
  }
  auto bytes = binaryPropertyList(items);
  if (!bytes) return;
  writeFileAtomically(fileFor(name_), std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                      0600);
}

std::optional<Bytes> Pasteboard::dataForType(const std::string& type) const {
  return bytesOf(memberOf(readItems(), type));
}

void Pasteboard::setData(const Bytes& data, const std::string& type) {
  Value items = readItems();
  items[type] = dataValue(data);
  writeItems(items);
}

}  // namespace platform
