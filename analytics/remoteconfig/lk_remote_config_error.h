#pragma once
// LKRemoteConfigError: why a statement of the remote-configuration store failed: a domain, the
// SQLite result code and SQLite's message.

#include <string>

namespace larkspur {

struct LKRemoteConfigError {
  std::string domain;
  int code = 0;
  std::string message;
};

}  // namespace larkspur
