#pragma once
// What the inspector finds in an envelope or a response file, as one JSON object.

#include <string>

#include "platform/foundation/value.h"

namespace inspect {

// {"kind", "fields", "checks", "payload", "errors"}; "errors" is empty for a sound file.
platform::Value envelopeReport(const platform::Bytes& bytes);
platform::Value responseReport(const platform::Bytes& bytes);

// The report as text for people.
std::string describeReport(const platform::Value& report);

}  // namespace inspect
