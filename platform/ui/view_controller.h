#pragma once
// View controllers: a ViewController owns one screen's view (made on first use, then
// viewDidLoad), may present another controller modally over the window, and may sit in a
// NavigationController's stack (push, pop; the top one is shown). The window shows its root
// controller's view with presented controllers on top.
//
// Appearance: a controller appears when its view comes on screen (its window's root once the
// window is visible, the top of a navigation stack that is on screen, a presented controller)
// and disappears when it leaves (covered by a push, popped, dismissed, its window's root
// replaced). Each change runs the process-wide appearance observer (appearance_observer.h), then
// the controller's own viewDidAppear / viewDidDisappear. All of it happens on the main thread,
// and every call of these classes must come from it (asserted in debug builds).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view.h"

namespace platform {

class NavigationController;
class WindowHost;

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  virtual ~ViewController() = default;

  // The view, created and loaded on first use.
  const std::shared_ptr<View>& view();
  bool isViewLoaded() const { return view_ != nullptr; }
  virtual void loadView();
  virtual void viewDidLoad() {}
  // After each layout pass of the view (its size changed, or views were added): the place to lay
  // out what depends on the view's size. The view fills its window or container.
  virtual void viewDidLayoutSubviews() {}
  // Called before the controller's view leaves the screen (popped, or covered by a push).
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  bool isOnScreen() const { return onScreen_; }

  // The class name the runtime reports: the type's name without its namespace. The platform's
  // own controllers carry the system prefix "UI" ("UINavigationController", "UIAlertController",
  // "UIViewController" for a plain controller), as the system's classes are named.
  virtual std::string className() const;
  // 0: dark status-bar content, 1: light content.
  virtual int preferredStatusBarStyle() const { return 0; }
  // How the controller is shown when presented: 0 full screen, 2 form sheet.
  int modalPresentationStyle = 0;

  NavigationController* navigationController() const { return navigationController_; }

  // Shows `controller` over everything (modal); `completion` runs once it is up.
  void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion = nullptr);
  // Removes the controller this one presented (or this one, when it was presented).
  void dismissViewController(bool animated, std::function<void()> completion = nullptr);
  const std::shared_ptr<ViewController>& presentedViewController() const { return presented_; }

  void setHost(WindowHost* host) { host_ = host; }
  WindowHost* host() const;

 protected:
  friend class NavigationController;
  friend class Window;
  // Shows or hides the controller as described above; nothing when it is already so. A
  // container forwards the change to the child it shows.
  virtual void setOnScreen(bool onScreen, bool animated);

  NavigationController* navigationController_ = nullptr;
  ViewController* presenting_ = nullptr;

 private:
  bool onScreen_ = false;
  std::shared_ptr<View> view_;
  std::shared_ptr<ViewController> presented_;
  WindowHost* host_ = nullptr;
};

class NavigationController : public ViewController {
 public:
  explicit NavigationController(std::shared_ptr<ViewController> root);

  void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
  std::shared_ptr<ViewController> popViewController(bool animated);
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<ViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }

  bool navigationBarHidden = false;
  void setNavigationBarHidden(bool hidden, bool animated) {
    (void)animated;
    navigationBarHidden = hidden;
  }

  void viewDidLoad() override;
  std::string className() const override { return "UINavigationController"; }

 protected:
  void setOnScreen(bool onScreen, bool animated) override;

 private:
  void showTop();
  std::vector<std::shared_ptr<ViewController>> stack_;
};

// What a controller needs from the window that shows it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void showModal(const std::shared_ptr<ViewController>& controller) = 0;
  virtual void hideModal(const std::shared_ptr<ViewController>& controller) = 0;
};

}  // namespace platform
