#include "app/app_delegate.h"

#include <filesystem>

#include "app/video_controller.h"
#include "platform/foundation/log.h"
#include "platform/ui/progress_hud.h"

bool AppDelegate::didFinishLaunchingWithOptions(const platform::Value&) {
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
  return std::dynamic_pointer_cast<ViewController>(navigation->viewControllers().front());
}

std::shared_ptr<VideoController> AppDelegate::editor() const {
  auto* navigation = navigationController();
  return navigation ? std::dynamic_pointer_cast<VideoController>(navigation->topViewController()) : nullptr;
}

bool AppDelegate::openURL(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    platform::logf(platform::LogLevel::Error, "cannot open %s: no such file", path.c_str());
    return false;
  }
  if (platform::ProgressHUD::isVisible()) {
    platform::logf(platform::LogLevel::Warning, "still saving; %s not opened", path.c_str());
    return false;
  }
  auto home = homeScreen();
  auto* navigation = navigationController();
  if (!home || !navigation) return false;
  if (auto presented = home->presentedViewController()) home->dismissViewController(false);
  while (navigation->viewControllers().size() > 1) navigation->popViewController(false);
  home->openMovie(path);
  return true;
}

void AppDelegate::keyPressed(const platform::KeyEvent& key) {
  if (auto shown = editor()) shown->keyPressed(key);
}
