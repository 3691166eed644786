#pragma once
// UserDefaults: an application's persistent key-value settings, kept as a binary property list
// at "<container>/Library/Preferences/<bundle identifier>.plist". Every change is written through
// at once with an atomic replace, so a crash never leaves a half-written file. Safe to use from
// any thread. A file that cannot be read as a dictionary is moved aside (".corrupt-<time>"),
// logged, and the defaults start empty; nothing is deleted.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace platform {

class UserDefaults {
 public:
  explicit UserDefaults(std::filesystem::path file);

  // The defaults of the main bundle's application, created on first use.
  static UserDefaults& standardUserDefaults();
  // Forgets the standard instance so the next call reloads it (tests that move the sandbox).
  static void resetStandardUserDefaults();

  // The stored value, or null when absent.
  Value objectForKey(const std::string& key) const;
  // Stores and writes through (setting the value a key already has writes nothing). Null removes
  // the key. An empty key, or a value a property list
  // cannot hold (null inside a container), is logged and ignored.
  void setObject(const Value& value, const std::string& key);
  void removeObjectForKey(const std::string& key);

  // Typed reads with the phone's conversions: numbers and numeric strings convert, anything
  // else reads as the empty answer (nothing, 0, NO).
  std::optional<std::string> stringForKey(const std::string& key) const;
  int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  std::optional<Bytes> dataForKey(const std::string& key) const;
  Value arrayForKey(const std::string& key) const;       // null unless an array
  Value dictionaryForKey(const std::string& key) const;  // null unless a dictionary

  void setInteger(int64_t value, const std::string& key) { setObject(Value(value), key); }
  void setDouble(double value, const std::string& key) { setObject(Value(value), key); }
  void setBool(bool value, const std::string& key) { setObject(Value(value), key); }

  // Writes again if an earlier write failed; true when the file holds every change.
  bool synchronize();

  Value dictionaryRepresentation() const;
  const std::filesystem::path& filePath() const { return file_; }

 private:
  void load();
  bool writeLocked();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Value values_;
  bool dirty_ = false;
};

}  // namespace platform
