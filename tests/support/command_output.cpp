#include "tests/support/command_output.h"

#include <cstdio>

namespace testing_support {

// Runs the command through popen's shell and reads its output in pieces of up to 255 characters;
// the command's exit status is not checked.
std::string commandOutput(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe)) output += buffer;
  ::pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

}  // namespace testing_support
