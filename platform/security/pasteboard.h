#pragma once
// Pasteboard: named pasteboards shared by the user's applications. A pasteboard made persistent
// lives in a file under "<sandbox root>/.pasteboards/" (so every application of the user sees
// it, across launches); one that is not persistent lives only in this process. Each holds data
// items by type name. Unreadable files read as empty pasteboards.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace platform {

class Pasteboard {
 public:
  // The named pasteboard; nothing when it does not exist and `create` is false.
  static std::shared_ptr<Pasteboard> withName(const std::string& name, bool create);
  // Removes a pasteboard by name (its file too).
  static void remove(const std::string& name);

  const std::string& name() const { return name_; }
  bool isPersistent() const;
  void setPersistent(bool persistent);

  std::optional<Bytes> dataForType(const std::string& type) const;
  void setData(const Bytes& data, const std::string& type);

  explicit Pasteboard(std::string name);

 private:
  static std::filesystem::path fileFor(const std::string& name);
  Value readItems() const;
  void writeItems(const Value& items);

  std::string name_;
  Value memoryItems_ = Value::object();
  bool persistent_ = false;
};

}  // namespace platform
