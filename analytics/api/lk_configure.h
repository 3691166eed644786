#pragma once
// LKConfigure: the library's configuration and start-up; a host calls initWithAppkey first.
// Every method may be called from any thread and never throws; bad arguments are logged and
// ignored. The switches take effect for what is recorded after them.

#include <optional>
#include <string>

namespace larkspur {

class LKConfigure {
 public:
  // Announces the library's common log component; runs by itself when the library is loaded.
  static void load();
  // Starts the library once per process with the application key and the channel (an empty
  // channel is logged and left unset). An empty key is refused; a later call with another key
  // only refreshes the server configuration.
  static void initWithAppkey(const std::string& appkey, const std::string& channel);
  // Log output of the library through the outside log manager, if one is registered.
  static void setLogEnabled(bool enabled);
  // Encrypts uploads unless the server says otherwise.
  static void setEncryptEnabled(bool enabled);
  // The identifier the server gave this installation; nothing before its first answer.
  static std::optional<std::string> lkidString();
  // Type: one of "native", "Cocos2d-x", "Cocos2d-x_lua", "Unity", "react-native", "phonegap",
  // "weex", "hybrid", "flutter" (exactly); answers whether it was taken.
  static bool setWraperType(const std::string& type, const std::string& version);
  // The device identifier, for integration tests on the server side.
  static std::string deviceIDForIntegration();
  // Switches analytics recording off (NO) or on; call before initWithAppkey.
  static void setAnalyticsEnabled(bool enabled);
};

}  // namespace larkspur
