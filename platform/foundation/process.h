#pragma once
// Running other programs: one with arguments (no shell) for its exit status, or a shell command
// for its output.

#include <string>
#include <vector>

namespace platform {

// Runs the program (looked up in PATH); its exit status, or -1 when it could not be started or
// did not exit normally. Its standard output goes to `output` when one is given (trailing
// newlines and spaces removed), else it is discarded, as is its standard error.
int runProgram(const std::vector<std::string>& arguments, std::string* output = nullptr);

// The standard output of a shell command, trailing newlines and spaces removed ("" when it
// cannot be run).
std::string commandOutput(const std::string& command);

}  // namespace platform
