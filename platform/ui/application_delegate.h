#pragma once
// ApplicationDelegate: what the program tells the application loop. The launch callback builds
// the key window; the desktop adds two habits of its own: files to open (given on the command
// line or dropped on the window) and keys pressed in the window.

#include "platform/foundation/value.h"
#include "platform/ui/display_window.h"

namespace platform {

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // Builds the window and makes it key; false ends the program.
  virtual bool didFinishLaunchingWithOptions(const Value& launchOptions) = 0;
  virtual void applicationDidBecomeActive() {}
  // A movie or document to open; true when it was taken.
  virtual bool openURL(const std::string& path) {
    (void)path;
    return false;
  }
  virtual void keyPressed(const KeyEvent& key) { (void)key; }
};

}  // namespace platform
