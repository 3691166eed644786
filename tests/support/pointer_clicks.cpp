/*
 * Wraps single xdotool commands run through runProgram, one process per action. Each helper
 * reports success only by xdotool's exit status, and window ids pass between them as the text
 * findWindow returned.
 */
#include "tests/support/pointer_clicks.h"

#include "tests/support/program_run.h"

namespace testing_support {

std::string findWindow(const std::string& titlePattern) {
  auto ids = linesOf(runProgram({"xdotool", "search", "--name", titlePattern}).out);
  // xdotool prints one id per line; only the first match is kept, and empty output gives "".
  return ids.empty() ? "" : ids.front();
}

bool clickInWindow(const std::string& windowId, int x, int y) {
  return runProgram({"xdotool", "mousemove", "--window", windowId, std::to_string(x), std::to_string(y), "click", "1"})
             .status == 0;
}

bool pressKeys(const std::string& windowId, const std::vector<std::string>& keys) {
  // Focusing first, with --sync waiting until it takes effect, keeps the keys from landing in
  // another window; if focusing fails, nothing is typed.
  if (runProgram({"xdotool", "windowfocus", "--sync", windowId}).status != 0) return false;
  std::vector<std::string> arguments{"xdotool", "key", "--delay", "50"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  return runProgram(arguments).status == 0;
}

bool resizeWindow(const std::string& windowId, int width, int height) {
  return runProgram({"xdotool", "windowsize", "--sync", windowId, std::to_string(width), std::to_string(height)})
             .status == 0;
}

}  // namespace testing_support
