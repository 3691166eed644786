#pragma once
// LKConfigure: the library's configuration and start-up; a host calls initWithAppkey first.
// Every method may be called from any thread and never throws; bad arguments are logged and
// ignored. The switches take effect for what is recorded after them.
//
// The application's facts come from its bundle, "<program>.resources/Info.json" beside the
// executable ("identifier", "displayName" or "name", "shortVersion", "buildVersion"; see the
// README). A program without one works too: its name stands in for the identifier and the
// name, the version is setAppVersion's or "0.0.0", and start-up logs one error line for each
// fact it had to stand in for.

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
  // The application's version, for a host without a bundle or one that knows better; call it
  // before initWithAppkey. Without it the version is "shortVersion" in the bundle's Info.json,
  // else "0.0.0" (start-up then logs an error saying so). Records are stored and sent under it.
  static void setAppVersion(const std::string& version);
  // Switches the library's log messages on (every level) or off. They go to the host's log
  // handler (larkspur::host::setLogHandler or logToStandardError in larkspur_host.h); without
  // one nothing is printed, whatever this switch says.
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
