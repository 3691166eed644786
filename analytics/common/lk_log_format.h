#pragma once
// Formats a log text whose placeholders are the library's: %@ (any value: text as it is,
// numbers, containers as JSON), %d %i %ld %lld %u %lu %qi (integers), %f %.Nf (reals), %s
// (text), %c (a character), %x (hexadecimal), %% (a percent sign). Arguments are used in order;
// a placeholder without an argument prints "(null)"; nothing here throws.

#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace larkspur {

std::string formatLogText(const std::string& format, const std::vector<platform::Value>& arguments);

// The text %@ shows for a value.
std::string describeValue(const platform::Value& value);

}  // namespace larkspur
