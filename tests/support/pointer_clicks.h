#pragma once
// Real pointer and keyboard events for tests that open a window under a virtual X server, sent
// with the xdotool program.

#include <string>
#include <vector>

namespace testing_support {

// The X id of the first window whose title matches the pattern (a regular expression); "" while
// there is none.
std::string findWindow(const std::string& titlePattern);

// Moves the pointer to (x, y) inside the window and clicks the first button; false when xdotool
// failed.
bool clickInWindow(const std::string& windowId, int x, int y);

// Gives the window the keyboard and types the keys ("Right", "shift+Right", "Home"); false when
// xdotool failed.
bool pressKeys(const std::string& windowId, const std::vector<std::string>& keys);

// Resizes the window to `width` x `height` pixels; false when xdotool failed.
bool resizeWindow(const std::string& windowId, int width, int height);

}  // namespace testing_support
