#pragma once
// Runs a program for a test: no shell, its arguments as given (the first looked up in PATH),
// extra environment variables over the test's own, optional standard input; answers its exit
// status and what it wrote to standard output and standard error, each kept apart and byte for
// byte. Safe to call while other threads run (nothing is allocated in the child).

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it could not start or did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};

ProgramRun runProgram(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {}, const std::string& input = "");

// The program followed by its arguments, as runProgram takes them.
std::vector<std::string> commandLine(const std::string& program, const std::vector<std::string>& arguments);

// The lines of a text, without their line breaks.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace testing_support
