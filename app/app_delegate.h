#pragma once
// AppDelegate: builds the window with a navigation controller whose root is the home screen.
// On the desktop it also opens movies given on the command line or dropped on the window, and
// passes keys to the editor when one is shown.

#include <memory>

#include "app/view_controller.h"
#include "platform/ui/application_delegate.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

class VideoController;

class AppDelegate : public platform::ApplicationDelegate {
 public:
  std::shared_ptr<platform::Window> window;

  bool didFinishLaunchingWithOptions(const platform::Value& launchOptions) override;
  void applicationDidBecomeActive() override {}
  // Shows the editor for the movie, closing an editor or picker that is open.
  bool openURL(const std::string& path) override;
  void keyPressed(const platform::KeyEvent& key) override;

  platform::NavigationController* navigationController() const;
  std::shared_ptr<ViewController> homeScreen() const;
  // The editor on top, when one is shown.
  std::shared_ptr<VideoController> editor() const;
};
