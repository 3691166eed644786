#pragma once
// LKAAttribute: the preset properties (sent with every session start) and the first-launch
// events (marked the first time they occur on an installation). The public calls check their
// arguments on the caller's thread; changes run on the work queue. The dictionaries are kept in
// "dplusPre.plist" and "dplusSuper.plist" and read through copies from any thread.

#include <mutex>
#include <optional>
#include <string>

#include "analytics/transport/lk_dispatch_event.h"
#include "platform/foundation/value.h"

namespace larkspur {

inline constexpr LKDispatchType kLKTypeRegisterPreProperties{517};
inline constexpr LKDispatchType kLKTypeUnregisterPreProperty{518};
inline constexpr LKDispatchType kLKTypeClearPreProperties{519};
inline constexpr LKDispatchType kLKTypeFirstLaunchEvents{520};  // the first-launch list grows
inline constexpr size_t kLKPresetPropertiesMax = 10;
inline constexpr size_t kLKFirstLaunchEventsMax = 5;

class LKAAttribute {
 public:
  static LKAAttribute& sharedInstance();

  void registerPreProperties(const platform::Value& properties);
  void unregisterPreProperty(const std::string& key);
  platform::Value getPreProperties() const;
  void clearPreProperties();
  void setFirstLaunchEvent(const platform::Value& eventIds);
  // Appends the events stored in "dplusEvents.plist" to `events` and writes the result back.
  void dplusWriteToFile(platform::Value events);

  platform::Value dplusDic() const;
  platform::Value dplusPreDic() const;
  // Replaces the preset properties and their file (work queue); an empty set deletes the file.
  void setDplusPreDic(const platform::Value& properties);

  // The checked copy of `properties` for `type` ("pre" preset, "sp" super), nothing when any
  // entry is refused. A non-dictionary gives an empty dictionary.
  static std::optional<platform::Value> propertyFilter(const platform::Value& properties,
                                                       const std::optional<std::string>& type);
  // Merges the server's first-launch list ("track_list") into the engine's (work queue).
  static void megerImpintAndLocalForFirstLaunch();
  static bool checkValidKey(const std::string& key, const std::optional<std::string>& type);
  static bool truncateStringKey(const std::string& key);
  static bool truncateValueStringKey(const std::string& value);
  static bool truncateFirstLaunchEventStringKey(const std::string& eventId);
  static bool checkValidStringValue(const platform::Value& value);
  static bool checkValidNumberValue(const platform::Value& value);
  static bool checkValidArrayValue(const platform::Value& value);
  // At most 10 elements, each a non-empty string of at most 256 bytes or a number; else nothing.
  static std::optional<platform::Value> filterValidArrayValueWithValueArray(const platform::Value& values);
  // The acceptable first-launch ids, in order.
  static platform::Value filterValidArrayValueWithFirstLaunchEvent(const platform::Value& eventIds);
  // The entries of `array` that are not keys of `tracked`.
  static platform::Value filterValidArray(const platform::Value& array, const platform::Value& tracked);

  // Adds `eventIds` to the engine's list (work queue).
  static void addFirstLaunchEvents(const platform::Value& eventIds);

 private:
  LKAAttribute();

  mutable std::mutex mutex_;
  platform::Value dplusDic_ = platform::Value::object();
  platform::Value dplusPreDic_ = platform::Value::object();
};

}  // namespace larkspur
