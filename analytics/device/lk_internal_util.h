#pragma once
// LKInternalUtil: the "inner" facts of the internal-data envelope (disk, system, network,
// memory, host name, location), each nothing when its field is switched off, and the history of
// networks seen, kept in the setting "LKWValue" between reachability changes and the next
// internal-data envelope.

#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace larkspur {

class LKInternalUtil {
 public:
  static LKInternalUtil& sharedInstance();

  static std::optional<platform::Value> Value1();  // disk
  static std::optional<platform::Value> Value2();  // system
  static std::optional<platform::Value> Value3();  // network history
  static std::optional<platform::Value> Value4();  // memory
  static std::string Value7();                     // MD5 of the host name ("" when off or none)
  static std::optional<platform::Value> Value8();  // cached location

  static platform::Value getwinfo();
  static std::string getWifiBSSID();
  static std::string getWifiSSID();
  static platform::Value getWifiInfo();
  static platform::Value getwinfoValue();

  // On every reachability change: starts the history, or appends a network not yet in it.
  void networkchange();

 private:
  LKInternalUtil();
};

}  // namespace larkspur
