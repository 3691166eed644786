#pragma once
// LKLKIDManager: the bridge to an optional outside security SDK that supplies a device token.
// The SDK and its listener are classes of the class registry; the listener subclass made here
// stores the token the SDK reports.
//
// Threads: any thread; the SDK may report its token from its own. The token and the two class
// names are guarded by one lock; calls into the SDK are made outside it.

#include <mutex>
#include <optional>
#include <string>

namespace larkspur {

class LKLKIDManager {
 public:
  static LKLKIDManager& shareInstance();

  // The token when the field "header_utoken" is on (nothing until one arrived); "" when off.
  static std::optional<std::string> lkidToken();
  // Asks the SDK, by name, to start ("initASync:" with the listener's name); nothing without one.
  static void requestLKID();

  // Uses the named class as the SDK; false when it does not exist.
  bool createSecSDKInstanceWithClassName(const std::string& className);
  // Registers "<className>_ForLarkspur_", whose "onLKIDInitFinished::" stores its first argument
  // as the token, and answers that name; nothing when the class does not exist.
  std::optional<std::string> createChildClassWithSecListenerClassName(const std::string& className);

  std::optional<std::string> privateLKIDToken() const;
  void setPrivateLKIDToken(std::optional<std::string> token);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
  std::string secSDK_;
  std::string secListener_;
};

}  // namespace larkspur
