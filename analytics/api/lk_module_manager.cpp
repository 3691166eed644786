/*
 * Decides whether an optional module, named by class, is available by asking the class registry.
 */
#include "analytics/api/lk_module_manager.h"

#include "platform/runtime/class_registry.h"

namespace larkspur {

bool LKModuleManager::loadModuleClass(const std::string& name) {
  if (name.empty()) return false;
  auto& registry = platform::ClassRegistry::shared();
  // The fingerprint module is only checked for its init selector and is never asked to load.
  if (name == kLKFingerprintModuleName) return registry.respondsTo(kLKFingerprintSdkClass, kLKFingerprintInitSelector);
  if (!registry.respondsTo(name, "loadModule")) return false;
  auto answer = registry.call(name, "loadModule");
  // An answer that is neither a number nor a boolean counts as unavailable.
  if (!answer || !(answer->is_number() || answer->is_boolean())) return false;
  return platform::boolOf(*answer).value_or(false);
}

}  // namespace larkspur
