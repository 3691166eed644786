/*
 * Keeps an application's settings as one dictionary in memory, loaded from its property-list file
 * on construction and written back after each change. Reads and writes take the one mutex.
 * writeLocked runs with it held and records in dirty_ whether the file lags behind memory, which
 * setObject and synchronize consult. The typed reads all go through objectForKey and convert with
 * the value helpers or leadingNumber.
 */
#include "platform/foundation/user_defaults.h"

#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/property_list_file.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/standard_instance.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// The holder sits in a NoDestructor, so it is never torn down at exit; reset only empties it.
StandardInstance<UserDefaults>& standardInstance() {
  static NoDestructor<StandardInstance<UserDefaults>> instance;
  return *instance;
}

// The number at the start of a string ("12abc" -> 12), as the phone's string conversions read it.
std::optional<double> leadingNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod skips leading white space and reads as much as forms a number: "12abc" gives 12 and "
  // 3.5" gives 3.5, while "abc" consumes nothing and answers nothing.
  double number = std::strtod(begin, &end);
  if (end == begin) return std::nullopt;
  return number;
}

}  // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)), values_(Value::object()) { load(); }

UserDefaults& UserDefaults::standardUserDefaults() {
  return standardInstance().get([] {
    auto id = Bundle::mainBundle().bundleIdentifier();
    return std::make_unique<UserDefaults>(Sandbox::preferencesDirectory() / (id + ".plist"));
  });
}

void UserDefaults::resetStandardUserDefaults() { standardInstance().reset(); }

void UserDefaults::load() {
  if (auto stored = readPropertyListFile(file_, Value::value_t::object, "user defaults")) values_ = std::move(*stored);
}

bool UserDefaults::writeLocked() {
  // The caller holds mutex_. A failed write leaves dirty_ set, so a later setObject or synchronize
  // writes again.
  dirty_ = !writePropertyListFile(file_, values_, 0600);
  return !dirty_;
}

Value UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return memberOf(values_, key);
}

void UserDefaults::setObject(const Value& value, const std::string& key) {
  if (key.empty()) {
    logError("user defaults: a value was given an empty key; ignored");
    return;
  }
  // Removal is called before the lock is taken, since removeObjectForKey locks the same
  // non-recursive mutex.
  if (value.is_null()) {
    removeObjectForKey(key);
    return;
  }
  // The value is tested as the element of an array, as it would sit inside the stored dictionary,
  // so a nested null is refused before memory changes.
  if (!binaryPropertyList(Value::array({value}))) {
    logf(LogLevel::Error, "user defaults: the value for \"%s\" cannot be stored (it holds null); ignored", key.c_str());
    return;
  }
  std::lock_guard lock(mutex_);
  // The same value again (same types too: 1 and 1.0 differ in a property list) changes nothing
  // on disk, so nothing is written: a write costs two flushes to the disk.
  if (auto found = values_.find(key); !dirty_ && found != values_.end() && found->dump() == value.dump()) return;
  values_[key] = value;
  writeLocked();
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(key) > 0) writeLocked();
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  Value value = objectForKey(key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) {
    double number = value.get<double>();
    char text[64];
    // Seventeen significant digits give back the same double when read, so 0.1 reads as
    // "0.10000000000000001".
    std::snprintf(text, sizeof(text), "%.17g", number);
    return std::string(text);
  }
  if (value.is_boolean()) return std::string(value.get<bool>() ? "1" : "0");
  return std::nullopt;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
  Value value = objectForKey(key);
  if (auto number = integerOf(value)) return *number;
  // A string converts by its leading number, truncated toward zero: "12.7abc" gives 12 and "x"
  // gives 0.
  if (value.is_string()) return static_cast<int64_t>(leadingNumber(value.get<std::string>()).value_or(0));
  return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  Value value = objectForKey(key);
  if (auto number = doubleOf(value)) return *number;
  if (value.is_string()) return leadingNumber(value.get<std::string>()).value_or(0);
  return 0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  Value value = objectForKey(key);
  if (auto flag = boolOf(value)) return *flag;
  if (value.is_string()) {
    auto text = value.get<std::string>();
    if (text == "YES" || text == "yes" || text == "true" || text == "TRUE") return true;
    // Other strings count by their leading number: "2" and "0.5" are true, while "0", "no" and
    // "Yes" are false.
    return leadingNumber(text).value_or(0) != 0;
  }
  return false;
}

std::optional<Bytes> UserDefaults::dataForKey(const std::string& key) const { return bytesOf(objectForKey(key)); }

Value UserDefaults::arrayForKey(const std::string& key) const {
  Value value = objectForKey(key);
  return value.is_array() ? value : Value();
}

Value UserDefaults::dictionaryForKey(const std::string& key) const {
  Value value = objectForKey(key);
  return value.is_object() ? value : Value();
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  // Only a change left behind by a failed write is written again; otherwise there is nothing to do
  // and the answer is true.
  return !dirty_ || writeLocked();
}

Value UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace platform
