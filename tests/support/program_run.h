#pragma once
// Runs a program for a test: no shell, its arguments as given (the first looked up in PATH),
// extra environment variables over the test's own, optional standard input; answers its exit
// status and what it wrote to standard output and standard error, each kept apart and byte for
// byte. Safe to call while other threads run (nothing is allocated in the child).

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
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

class TempDir;

// A program started the same way that runs on while the test goes on (to be signalled at a
// moment of the test's choosing). finish() waits for it and answers as runProgram does;
// outputSoFar() reads what it wrote to standard output up to now. A program never finished is
// killed by the destructor.
class StartedProgram {
 public:
  StartedProgram(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {},
                 const std::string& input = "");
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }  // -1 when it could not start
  std::string outputSoFar() const;
  ProgramRun finish();

 private:
  std::unique_ptr<TempDir> files_;
  std::filesystem::path outPath_, errPath_;
  pid_t pid_ = -1;
};

// The program followed by its arguments, as runProgram takes them.
std::vector<std::string> commandLine(const std::string& program, const std::vector<std::string>& arguments);

// The lines of a text, without their line breaks.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace testing_support
