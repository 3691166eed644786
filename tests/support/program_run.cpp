/*
 * Spawns a program with posix_spawnp, with its three standard streams redirected to files in a
 * fresh TempDir. The input is written to one file before the spawn, and output and error are read
 * back from the other two after the child has been reaped. The environment handed over is the
 * parent's, with overrides replacing entries of the same name. Because the streams are files
 * rather than pipes, a child that writes a lot never blocks waiting for a reader.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace testing_support {

namespace {

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test's environment with `overrides` set over it, as "NAME=value" texts.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text = *entry;
    // An entry without '=' makes find return npos, so substr keeps the whole text as the name.
    std::string name(text.substr(0, text.find('=')));
    if (!overrides.count(name)) entries.emplace_back(*entry);
  }
  // Overrides are appended after the filtered inherited entries, so each name appears once;
  // overriding PATH drops the inherited PATH entry and adds "PATH=value" at the end.
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> nullTerminated(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  // The pointers borrow the strings' buffers, so `texts` must outlive the result; runProgram keeps
  // arguments and environmentTexts alive until the spawn is done.
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                      const std::string& input) {
  ProgramRun run;
  // With no program to look up, the run keeps status -1, signal 0 and empty output.
  if (arguments.empty()) return run;
  TempDir files;
  auto inPath = files.path() / "in", outPath = files.path() / "out", errPath = files.path() / "err";
  std::ofstream(inPath, std::ios::binary) << input;
  std::vector<std::string> environmentTexts = environmentWith(environment);
  std::vector<char*> argv = nullTerminated(arguments), envp = nullTerminated(environmentTexts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These opens happen only in the child, onto descriptors 0, 1 and 2; out and err are created
  // empty with mode 0600.
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn returns status -1, signal 0 and empty out and err.
  if (spawned != 0) return run;

  int status = 0;
  pid_t waited;
  // waitpid is retried when a signal interrupts it, so the child is still reaped and its status
  // kept.
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // A normal exit gives its code and signal 0; death by a signal gives status -1 and the signal
  // number; a failed wait gives -1 and 0.
  run.status = waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = waited == child && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // Reading must come after the wait and before `files` goes out of scope and removes the folder.
  run.out = readAll(outPath);
  run.err = readAll(errPath);
  return run;
}

std::vector<std::string> commandLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  command.reserve(arguments.size() + 1);
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  // getline drops each '\n': "a\n" gives one line, "a\n\nb" gives three with an empty middle one,
  // and an empty text gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testing_support
