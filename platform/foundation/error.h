#pragma once
// Error: what went wrong, as a code and a sentence for people (the log, a mail form's result).

#include <string>

namespace platform {

struct Error {
  int code = 0;
  std::string localizedDescription;
};

}  // namespace platform
