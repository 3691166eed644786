/*
 * Builds the launch window with the home screen at the root of a navigation stack, and finds the
 * home screen and the editor by looking into that stack. Opening a movie first unwinds the stack,
 * and keys go to the editor on top or to the home screen's alert.
 */
#include "app/app_delegate.h"

#include "app/usage_reporting.h"
#include "app/video.h"
#include "app/video_controller.h"
#include "platform/foundation/log.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/progress_hud.h"

bool AppDelegate::didFinishLaunchingWithOptions(const platform::Value&) {
  Video::removeLeftovers();
  startUsageReporting();  // before the first screen, so that it is reported too
  window = std::make_shared<platform::Window>();
  auto home = std::make_shared<ViewController>();
  auto navigation = std::make_shared<platform::NavigationController>(home);
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  return true;
}

platform::NavigationController* AppDelegate::navigationController() const {
  return window ? dynamic_cast<platform::NavigationController*>(window->rootViewController().get()) : nullptr;
}

std::shared_ptr<ViewController> AppDelegate::homeScreen() const {
  auto* navigation = navigationController();
  if (!navigation || navigation->viewControllers().empty()) return nullptr;
  // The bottom of the stack is the home screen set as root at launch; the result is nullptr when
  // it is some other controller.
  return std::dynamic_pointer_cast<ViewController>(navigation->viewControllers().front());
}

std::shared_ptr<VideoController> AppDelegate::editor() const {
  auto* navigation = navigationController();
  return navigation ? std::dynamic_pointer_cast<VideoController>(navigation->topViewController()) : nullptr;
}

bool AppDelegate::openURL(const std::string& path) {
  // While the progress overlay shows, the movie is refused and only logged, so the screens of a
  // running save are not dismissed or popped.
  if (platform::ProgressHUD::isVisible()) {
    platform::logf(platform::LogLevel::Warning, "still saving; %s not opened", path.c_str());
    return false;
  }
  auto home = homeScreen();
  auto* navigation = navigationController();
  if (!home || !navigation) return false;
  // Any presented screen is dismissed and every pushed screen is popped, all without animation, so
  // the home screen is on top by the time it opens the movie.
  if (auto presented = home->presentedViewController()) home->dismissViewController(false);
  while (navigation->viewControllers().size() > 1) navigation->popViewController(false);
  // A file that cannot be opened: the home screen shows an alert naming it.
  return home->openMovie(path);
}

void AppDelegate::keyPressed(const platform::KeyEvent& key) {
  if (auto shown = editor()) {
    shown->keyPressed(key);
    return;
  }
  // The home screen's alert (a file that cannot be opened): return or escape dismisses it.
  auto home = homeScreen();
  auto alert = home ? std::dynamic_pointer_cast<platform::AlertController>(home->presentedViewController()) : nullptr;
  // Only the first action button is pressed, by sending it a touch-up-inside the way a tap would.
  if (alert && (key.key == "return" || key.key == "escape") && alert->actionButton(0)) {
    alert->actionButton(0)->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
  }
}
