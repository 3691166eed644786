#pragma once
// LKModuleManager: asks an optional module, found by class name, whether it is available.

#include <string>

namespace larkspur {

// The device-fingerprint module's reserved name, its SDK class and the selector that must exist.
inline constexpr const char* kLKFingerprintModuleName = "LKDeviceFingerprint";
inline constexpr const char* kLKFingerprintSdkClass = "LKDeviceFingerprintSDK";
inline constexpr const char* kLKFingerprintInitSelector = "initASync:";

class LKModuleManager {
 public:
  // NO for an empty name. The reserved fingerprint name: whether its SDK class answers the
  // token-initialisation selector. Any other name: the class must exist and answer the class
  // method "loadModule" with a number (or boolean) that is YES.
  static bool loadModuleClass(const std::string& name);
};

}  // namespace larkspur
