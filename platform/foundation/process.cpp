#include "platform/foundation/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace platform {

namespace {

void trimEnd(std::string& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments, std::string* output) {
  if (arguments.empty()) return -1;
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The output goes to an unnamed file, not a pipe: a program it starts (a mail program started
  // by xdg-open) may keep writing there long after, and must neither block on a full pipe nor be
  // ended by a closed one.
  int file = -1;
  if (output) {
    file = ::open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file < 0) return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, file, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool waited = false;
  if (spawned == 0) {
    pid_t ended;
    while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    waited = ended == pid;
  }
  if (output) {
    // What it wrote before it ended (the first few kilobytes are enough for a word or a line).
    output->clear();
    char buffer[4096];
    ssize_t n = waited ? ::pread(file, buffer, sizeof(buffer), 0) : 0;
    if (n > 0) output->assign(buffer, static_cast<size_t>(n));
    ::close(file);
    trimEnd(*output);
  }
  if (!waited) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string commandOutput(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe)) output += buffer;
  ::pclose(pipe);
  trimEnd(output);
  return output;
}

}  // namespace platform
