#pragma once
// LKDispatchObject: a status and an object handed to a registered callback (a location request's
// answer: status 0 with the location, or 1 with the error).

#include <cstdint>

#include "platform/foundation/value.h"

namespace larkspur {

struct LKDispatchObject {
  int16_t eStatus = 0;
  platform::Value object;
};

}  // namespace larkspur
