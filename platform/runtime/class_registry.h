#pragma once
// ClassRegistry: classes looked up by name at run time. Optional modules, an outside log manager
// and other collaborators that the code must not link against register here under their class
// name with named class methods; callers ask whether a class exists, whether it answers a
// method, and call it with Value arguments. Tests register fakes. Nothing is looked up in the
// binary itself.
//
// Threads: any thread may register, look up and call. A call copies the method under the lock
// and runs it outside, so a method may itself use the registry (or block) without holding it up.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

class ClassRegistry {
 public:
  using Method = std::function<Value(const std::vector<Value>& arguments)>;
  using Methods = std::map<std::string, Method>;

  static ClassRegistry& shared();

  // Registers (or replaces) a class with its class methods, keyed by selector name.
  void registerClass(const std::string& name, Methods methods);
  void unregisterClass(const std::string& name);

  bool classExists(const std::string& name) const;
  bool respondsTo(const std::string& name, const std::string& selector) const;

  // Calls the method; nothing when the class or the method is missing. A method that throws is
  // logged and answers nothing.
  std::optional<Value> call(const std::string& name, const std::string& selector,
                            const std::vector<Value>& arguments = {}) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Methods> classes_;
};

// Registers a class for the lifetime of a scope (tests).
class ScopedClass {
 public:
  ScopedClass(std::string name, ClassRegistry::Methods methods);
  ~ScopedClass();
  ScopedClass(const ScopedClass&) = delete;
  ScopedClass& operator=(const ScopedClass&) = delete;

 private:
  std::string name_;
};

}  // namespace platform
