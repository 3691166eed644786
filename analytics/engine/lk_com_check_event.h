#pragma once
// LKComCheckEvent: the argument checks of the recording calls. Each check logs why it refused
// and answers NO; they run on the caller's thread and read no shared state but the event filter.

#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace larkspur {

inline constexpr size_t kLKEventIdMaxBytes = 128;
inline constexpr size_t kLKLabelMaxBytes = 256;
inline constexpr size_t kLKAttributeKeyMaxBytes = 128;
inline constexpr size_t kLKAttributeValueMaxBytes = 256;
inline constexpr size_t kLKAttributesMaxCount = 100;
inline constexpr size_t kLKAttributeArrayMaxCount = 10;
inline constexpr const char* kLKDeepLinkEventId = "_$!deep_link";
inline constexpr const char* kLKDeepLinkKey = "_$!link";

class LKComCheckEvent {
 public:
  // Non-empty, not filtered, not the deep-link id, at most 128 bytes of UTF-8 and not only spaces.
  static bool validEventID(const std::string& eventId);
  // Empty, or at most 256 bytes of UTF-8.
  static bool validLabel(const std::string& label);
  // A non-empty dictionary of at most 100 entries whose keys and values pass the attribute
  // rules; `type` "deepLink" allows the link key. Anything but a non-empty dictionary fails
  // silently.
  static bool filterAttributes(const platform::Value& attributes, const std::optional<std::string>& type);

  // Helpers shared by the record checks.
  static bool isUtf8Within(const std::string& text, size_t maxBytes);
  // A number JSON can carry (booleans count as numbers).
  static bool isValidNumber(const platform::Value& value);
};

}  // namespace larkspur
