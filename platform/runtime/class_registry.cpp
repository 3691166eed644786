/*
 * Keeps each class's method table in a name-keyed map behind one mutex in a process-wide instance.
 * Every lookup takes that mutex. call answers nothing for an unknown class or selector, and for a
 * method that throws it logs the throw and answers nothing. ScopedClass registers in its
 * constructor and unregisters by name in its destructor.
 */
#include "platform/runtime/class_registry.h"

#include <exception>

#include "platform/foundation/log.h"
#include "platform/foundation/no_destructor.h"

namespace platform {

ClassRegistry& ClassRegistry::shared() {
  static NoDestructor<ClassRegistry> registry;  // used from static initialisers and at exit
  return *registry;
}

void ClassRegistry::registerClass(const std::string& name, Methods methods) {
  std::lock_guard lock(mutex_);
  // Assignment replaces the whole method table, so a second registration under the same name drops
  // any selectors the first one had.
  classes_[name] = std::move(methods);
}

void ClassRegistry::unregisterClass(const std::string& name) {
  std::lock_guard lock(mutex_);
  classes_.erase(name);
}

bool ClassRegistry::classExists(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return classes_.count(name) > 0;
}

bool ClassRegistry::respondsTo(const std::string& name, const std::string& selector) const {
  std::lock_guard lock(mutex_);
  auto found = classes_.find(name);
  return found != classes_.end() && found->second.count(selector) > 0;
}

std::optional<Value> ClassRegistry::call(const std::string& name, const std::string& selector,
                                         const std::vector<Value>& arguments) const {
  Method method;
  {
    std::lock_guard lock(mutex_);
    auto found = classes_.find(name);
    if (found == classes_.end()) return std::nullopt;
    auto entry = found->second.find(selector);
    if (entry == found->second.end()) return std::nullopt;
    // A copy, so unregistering the class while the method runs leaves the callable in use intact.
    method = entry->second;
  }
  try {
    return method(arguments);
  } catch (const std::exception& error) {
    logf(LogLevel::Error, "class %s method %s threw: %s", name.c_str(), selector.c_str(), error.what());
  } catch (...) {
    logf(LogLevel::Error, "class %s method %s threw", name.c_str(), selector.c_str());
  }
  return std::nullopt;
}

ScopedClass::ScopedClass(std::string name, ClassRegistry::Methods methods) : name_(std::move(name)) {
  ClassRegistry::shared().registerClass(name_, std::move(methods));
}

// Erases by name, so a class registered again under the same name during the scope is removed too.
ScopedClass::~ScopedClass() { ClassRegistry::shared().unregisterClass(name_); }

}  // namespace platform
