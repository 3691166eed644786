/*
 * Implements the settings store on three back ends: the standard user defaults for settings and
 * counters, a process-wide dictionary for the memory cache, and the keychain for named items.
 * Counter updates share one lock and the memory cache has another, so neither waits on the other.
 * The shared instance's start-up fields use the instance's own lock and are returned as copies.
 * keyChainSave and keyChainLoad layer a one-key JSON dictionary, base64 encoded, on top of
 * setSaveObject and objectForKey.
 */
#include "analytics/common/lk_configure_cache.h"

#include "analytics/common/lk_utils.h"
#include "platform/foundation/json.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/user_defaults.h"
#include "platform/security/keychain.h"

namespace larkspur {

using platform::UserDefaults;
using platform::Value;

namespace {

std::mutex& counterMutex() {
  static std::mutex mutex;
  return mutex;
}
std::mutex& memoryMutex() {
  static std::mutex mutex;
  return mutex;
}
Value& memoryCache() {
  static platform::NoDestructor<Value> cache(Value::object());
  return *cache;
}

}  // namespace

Value LKConfigureCache::objectWithKey(const std::string& key) {
  // An empty key reads as a null value, the same as an absent one.
  if (key.empty()) return Value();
  return UserDefaults::standardUserDefaults().objectForKey(key);
}

void LKConfigureCache::setObject(const Value& object, const std::string& key) {
  if (object.is_null() || key.empty()) return;
  UserDefaults::standardUserDefaults().setObject(object, key);
}

void LKConfigureCache::removeObjectForKey(const std::string& key) {
  if (key.empty()) return;
  UserDefaults::standardUserDefaults().removeObjectForKey(key);
}

// Counters are read-modify-write; one lock keeps two threads from handing out the same number.
void LKConfigureCache::incCounterForKey(const std::string& key) {
  std::lock_guard lock(counterMutex());
  // An absent or non-integer value starts the count at 1.
  auto stored = platform::integerOf(objectWithKey(key));
  setObject(Value(stored ? *stored + 1 : 1), key);
}

void LKConfigureCache::accumulateCount(int32_t count, const std::string& key) {
  std::lock_guard lock(counterMutex());
  // An absent value counts as 0, so a first accumulate of 3 stores 3; a negative count subtracts.
  setObject(Value(platform::integerOf(objectWithKey(key)).value_or(0) + count), key);
}

void LKConfigureCache::resetCounterWithKey(const std::string& key) {
  std::lock_guard lock(counterMutex());
  // Stores 0 rather than removing the key, so counterThenIncWithKey next answers 0 and then 1,
  // instead of the 1 it gives for an absent key.
  setObject(Value(0), key);
}

int64_t LKConfigureCache::counterThenIncWithKey(const std::string& key) {
  std::lock_guard lock(counterMutex());
  int64_t value = platform::integerOf(objectWithKey(key)).value_or(1);
  setObject(Value(value + 1), key);
  return value;
}

Value LKConfigureCache::memoryCacheObjectWithKey(const std::string& key) {
  std::lock_guard lock(memoryMutex());
  // The lookup runs under the cache's own lock, apart from the counter lock.
  return platform::memberOf(memoryCache(), key);
}

void LKConfigureCache::memoryCacheObject(const Value& object, const std::string& key) {
  if (object.is_null() || key.empty()) return;
  std::lock_guard lock(memoryMutex());
  // A later value for the same key replaces the earlier one; null values and empty keys never
  // reach the dictionary.
  memoryCache()[key] = object;
}

void LKConfigureCache::setSaveObject(const Value& object, const std::string& itemName) {
  if (itemName.empty()) return;
  auto archive = platform::archivedData(object);
  if (!archive) return;
  auto& keychain = platform::Keychain::standard();
  // The old item is deleted first so the add writes a fresh item instead of meeting an existing
  // one. If archiving failed above, the old item is kept.
  keychain.deleteGenericPassword(itemName, itemName);
  keychain.addGenericPassword(itemName, itemName, *archive, "afterFirstUnlock");
}

Value LKConfigureCache::objectForKey(const std::string& itemName) {
  if (itemName.empty()) return Value();
  auto data = platform::Keychain::standard().genericPassword(itemName, itemName);
  if (!data) return Value();
  // A missing item, or one that does not unarchive, gives a null value.
  return platform::unarchivedObject(*data).value_or(Value());
}

void LKConfigureCache::keyChainSave(const std::string& value, const std::string& dictionaryKey,
                                    const std::string& itemName) {
  if (value.empty() || dictionaryKey.empty() || itemName.empty()) return;
  // The value is stored as a one-entry JSON dictionary, base64 encoded, so keyChainLoad must be
  // given the same dictionary key to get it back.
  auto json = platform::prettyJsonText(Value{{dictionaryKey, value}});
  if (!json) return;
  setSaveObject(Value(LKUtils::encodeBase64(platform::Bytes(json->begin(), json->end()))), itemName);
}

std::optional<std::string> LKConfigureCache::keyChainLoad(const std::string& dictionaryKey,
                                                          const std::string& itemName) {
  if (dictionaryKey.empty() || itemName.empty()) return std::nullopt;
  auto stored = platform::stringOf(objectForKey(itemName));
  if (!stored) return std::nullopt;
  auto bytes = LKUtils::decodeBase64(*stored);
  auto parsed = platform::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) return std::nullopt;
  // If any step fails (no item, not a string, not JSON, key absent), the result is nothing.
  return platform::stringAt(*parsed, dictionaryKey);
}

Value LKConfigureCache::getKeychainQuery(const std::string& itemName) {
  // Uses the same service, account and accessibility as setSaveObject, so the query names that
  // same item.
  return Value{
      {"class", "genericPassword"}, {"service", itemName}, {"account", itemName}, {"accessible", "afterFirstUnlock"}};
}

std::optional<std::string> LKConfigureCache::appkey() const {
  // Each accessor takes the instance lock and returns a copy, so callers never hold references
  // into the guarded fields.
  std::lock_guard lock(mutex_);
  return appkey_;
}
void LKConfigureCache::setAppkey(std::optional<std::string> appkey) {
  std::lock_guard lock(mutex_);
  appkey_ = std::move(appkey);
}
std::string LKConfigureCache::channel() const {
  std::lock_guard lock(mutex_);
  return channel_;
}
void LKConfigureCache::setChannel(std::string channel) {
  std::lock_guard lock(mutex_);
  channel_ = std::move(channel);
}
std::string LKConfigureCache::wraperType() const {
  std::lock_guard lock(mutex_);
  return wraperType_;
}
void LKConfigureCache::setWraperType(std::string type) {
  std::lock_guard lock(mutex_);
  wraperType_ = std::move(type);
}
std::string LKConfigureCache::wraperVersion() const {
  std::lock_guard lock(mutex_);
  return wraperVersion_;
}
void LKConfigureCache::setWraperVersion(std::string version) {
  std::lock_guard lock(mutex_);
  wraperVersion_ = std::move(version);
}
std::string LKConfigureCache::appVersion() const {
  std::lock_guard lock(mutex_);
  return appVersion_;
}
void LKConfigureCache::setAppVersion(std::string version) {
  std::lock_guard lock(mutex_);
  appVersion_ = std::move(version);
}

}  // namespace larkspur
