#pragma once
// What the record store reads from the parts that own the running state: the engine's current
// session and its state, the session tracker's launch time, and the super and preset
// properties. Those parts install an implementation; until then the defaults below answer.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/value.h"

namespace larkspur {

class LKStoreContext {
 public:
  virtual ~LKStoreContext() = default;
  virtual std::string currentSessionId() const { return ""; }
  // 3 and 4 are the engine's states that the run-time record distinguishes.
  virtual int64_t engineState() const { return 0; }
  virtual double launchTime() const { return 0; }
  virtual platform::Value superProperties() const { return platform::Value::object(); }
  virtual platform::Value presetProperties() const { return platform::Value::object(); }
};

void lkSetStoreContext(std::shared_ptr<LKStoreContext> context);
std::shared_ptr<LKStoreContext> lkStoreContext();

}  // namespace larkspur
