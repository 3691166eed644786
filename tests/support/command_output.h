#pragma once
// The standard output of a shell command, trailing newlines and spaces removed ("" when it cannot
// be run).

#include <string>

namespace testing_support {

std::string commandOutput(const std::string& command);

}  // namespace testing_support
