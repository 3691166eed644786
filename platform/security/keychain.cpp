/*
 * Holds all generic-password items as one in-memory array, loaded from the file at construction.
 * Each lookup scans that array under the mutex for the service and account pair. Each change
 * rewrites the whole file with mode 0600. The standard keychain is built lazily from the sandbox
 * root and the bundle identifier.
 */
#include "platform/security/keychain.h"

#include <memory>

#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/property_list_file.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/standard_instance.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

StandardInstance<Keychain>& standardInstance() {
  static NoDestructor<StandardInstance<Keychain>> instance;
  return *instance;
}

bool matches(const Value& item, const std::string& service, const std::string& account) {
  return stringAt(item, "service") == service && stringAt(item, "account") == account;
}

}  // namespace

Keychain::Keychain(fs::path file) : file_(std::move(file)), items_(Value::array()) { load(); }

Keychain& Keychain::standard() {
  return standardInstance().get([] {
    return std::make_unique<Keychain>(Sandbox::root() / ".keychains" /
                                      (Bundle::mainBundle().bundleIdentifier() + ".keychain"));
  });
}

void Keychain::resetStandard() { standardInstance().reset(); }

void Keychain::load() {
  // When the file cannot be read as an array, items_ keeps the empty array set by the constructor.
  if (auto stored = readPropertyListFile(file_, Value::value_t::array, "keychain")) items_ = std::move(*stored);
}

bool Keychain::save() { return writePropertyListFile(file_, items_, 0600); }

bool Keychain::addGenericPassword(const std::string& service, const std::string& account, const Bytes& data,
                                  const std::string& accessibility) {
  std::lock_guard lock(mutex_);
  // Duplicates are refused rather than replaced; with no update method, an item is changed by
  // deleting it first.
  for (const auto& item : items_) {
    if (matches(item, service, account)) return false;
  }
  items_.push_back(
      Value{{"service", service}, {"account", account}, {"data", dataValue(data)}, {"accessibility", accessibility}});
  if (save()) return true;
  // Drops the item just appended when the write fails, so memory matches the file and a retry is
  // not refused as a duplicate.
  items_.erase(items_.size() - 1);
  return false;
}

bool Keychain::deleteGenericPassword(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (matches(items_[i], service, account)) {
      items_.erase(i);
      save();
      return true;
    }
  }
  return false;
}

std::optional<Bytes> Keychain::genericPassword(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  for (const auto& item : items_) {
    if (matches(item, service, account)) return bytesOf(memberOf(item, "data"));
  }
  return std::nullopt;
}

}  // namespace platform
