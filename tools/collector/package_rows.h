#pragma once
// The rows an analytics package holds: its events (with their session ids), session ends with
// their pages, session starts and errors, each kept with its JSON object. A package is the
// payload of an envelope: {"header": {...}, "<content>": {...}, ...}; its "analytics" content
// carries "ekv" and "gkv" (lists of {session id: [event, ...]}), "sessions" and "error".

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace collector {

struct EventRow {
  std::string kind;  // "ekv" (ordinary) or "gkv" (game)
  std::string sessionId;
  platform::Value event;
};

// A session end, or a session start when the package's header says "st": "1".
struct SessionRow {
  platform::Value session;
};

struct PageRow {
  std::string sessionId;
  platform::Value page;
};

struct ErrorRow {
  platform::Value error;
};

struct PackageRows {
  std::vector<EventRow> events;
  std::vector<SessionRow> sessions;
  std::vector<SessionRow> sessionStarts;
  std::vector<PageRow> pages;
  std::vector<ErrorRow> errors;
};

class NotAPackage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws NotAPackage saying what does not fit.
PackageRows readPackage(const platform::Value& payload);

// A number, or a text holding a whole decimal number, as an integer (times arrive in both forms).
std::optional<int64_t> integerOf(const platform::Value& value);
// A member that is a text; nothing otherwise.
std::optional<std::string> textOf(const platform::Value& object, const char* member);

}  // namespace collector
