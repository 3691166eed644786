#pragma once
// LKRemoteConfigNetWorkParam: the facts a fetch sends to the server (and an exposure report
// takes its application key and device id from): the server's device id "lkid", "appkey",
// "appVersion", "channel", "osVersion", "brand", "deviceModel", "language",
// "resolutionWidth"/"resolutionHeight" (pixels), "dateTime" (now, ms since 1970),
// "installDatetime" and "sdkVersion"; a fact that is unknown is left out. Any thread.

#include <mutex>
#include <string>

#include "platform/foundation/value.h"

namespace larkspur {

class LKRemoteConfigNetWorkParam {
 public:
  static LKRemoteConfigNetWorkParam& sharedInstance();

  // Reads every fact anew.
  void getNewestParam();
  // The request's dictionary as last read.
  platform::Value param() const;
  // The device's country, read with the rest and not sent.
  std::string country() const;

 private:
  mutable std::mutex mutex_;
  platform::Value param_ = platform::Value::object();
  std::string country_;
};

}  // namespace larkspur
