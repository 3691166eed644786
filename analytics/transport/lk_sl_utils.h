#pragma once
// LKSLUtils: the device and application facts of the secondary channel's header. They are the
// facts LKUtils gives, read without the server's field configuration: the channel carries them
// whatever the configuration switched off. Any thread.

#include <cstdint>
#include <string>

namespace larkspur {

class LKSLUtils {
 public:
  static std::string idfv();
  static std::string openUDIDString();
  static std::string deviceModelString();
  static std::string osString();
  static std::string osVersionString();
  static std::string deviceJailBreakString();
  static std::string resolutionString();
  static std::string deviceMacAddressString();
  static std::string appPackageNameString();
  static std::string appShortVersionString();
  static std::string appBundleVersionString();
  static std::string accessString();
  static std::string accessSubType();
  static int64_t timezone();
  static std::string languageString();
  static std::string countryString();
  static std::string appDisplayNameString();
};

}  // namespace larkspur
