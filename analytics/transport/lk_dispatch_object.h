#pragma once
// LKDispatchObject: a status and an object handed to a registered callback.

#include <cstdint>

#include "platform/foundation/value.h"

namespace larkspur {

struct LKDispatchObject {
  int16_t eStatus = 0;
  platform::Value object;
};

}  // namespace larkspur
