#include "tests/support/pointer_clicks.h"

#include "tests/support/program_run.h"

namespace testing_support {

std::string findWindow(const std::string& titlePattern) {
  auto ids = linesOf(runProgram({"xdotool", "search", "--name", titlePattern}).out);
  return ids.empty() ? "" : ids.front();
}

bool clickInWindow(const std::string& windowId, int x, int y) {
  return runProgram({"xdotool", "mousemove", "--window", windowId, std::to_string(x), std::to_string(y), "click", "1"})
             .status == 0;
}

}  // namespace testing_support
