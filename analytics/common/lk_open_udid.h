#pragma once
// LKOpenUDID: a 40-hexadecimal-digit device identifier that the user's applications share
// through 100 named pasteboards ("org.OpenUDID.slot.0" to 99). Each application keeps its own
// copy in its defaults ("OpenUDID") and writes it into a slot; a new application adopts the
// identifier most slots agree on. An application may opt out, and then reads 40 zeros.

#include <memory>
#include <string>

#include "platform/foundation/value.h"

namespace platform {
class Pasteboard;
}

namespace larkspur {

class LKOpenUDID {
 public:
  // Error codes of valueWithError.
  static constexpr int kOpenUDIDErrorNone = 0;
  static constexpr int kOpenUDIDErrorOptedOut = 1;
  static constexpr int kOpenUDIDErrorCompromised = 2;

  static std::string value();
  // The identifier, with the outcome's code and description (domain "org.OpenUDID").
  static std::string valueWithError(int* code = nullptr, std::string* description = nullptr);
  static void setOptOut(bool optOut);

  static platform::Value _getDictFromPasteboard(const std::shared_ptr<platform::Pasteboard>& pasteboard);
  static void _setDictForPasteboard(const platform::Value& dict,
                                    const std::shared_ptr<platform::Pasteboard>& pasteboard);
  static std::string _generateFreshOpenUDID();

  // Forgets the identifier computed for this process (tests that switch applications).
  static void clearCache();
};

}  // namespace larkspur
