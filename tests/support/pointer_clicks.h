#pragma once
// Real pointer events for tests that open a window under a virtual X server, sent with the
// xdotool program.

#include <string>

namespace testing_support {

// The X id of the first window whose title matches the pattern (a regular expression); "" while
// there is none.
std::string findWindow(const std::string& titlePattern);

// Moves the pointer to (x, y) inside the window and clicks the first button; false when xdotool
// failed.
bool clickInWindow(const std::string& windowId, int x, int y);

}  // namespace testing_support
