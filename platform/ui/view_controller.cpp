/*
 * Implements lazy view loading, appearance changes, modal presentation and navigation stacks for
 * controllers. view() builds a controller's view on first use: it runs loadView, falls back to a
 * plain view, marks the view to fill its superview, hooks viewDidLayoutSubviews to the view's
 * layout pass, then calls viewDidLoad. setOnScreen is where every appearance change passes: it
 * reports to the process-wide observer first, then runs the controller's own hook. Presentation
 * links two controllers through presented_, which owns, and presenting_, a raw back pointer, and
 * reaches the window through host(), which climbs through navigation and presenting parents. A
 * NavigationController moves the top controller's view into its own view after each push and pop.
 */
#include "platform/ui/view_controller.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/ui/appearance_observer.h"
#include "platform/ui/main_thread_check.h"

namespace platform {

// Uses the dynamic type, so a subclass reports its own name. The demangled name is used when
// demangling succeeds, the mangled one otherwise, and everything up to the last "::" is cut:
// "platform::ViewController" gives "UIViewController", and "app::ui::Home" gives "Home".
std::string ViewController::className() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  // __cxa_demangle allocates its result with malloc, and on failure demangled is null, which free
  // accepts.
  std::free(demangled);
  bool platformClass = name.rfind("platform::", 0) == 0;
  if (auto last = name.rfind("::"); last != std::string::npos) name.erase(0, last + 2);
  return platformClass ? "UI" + name : name;
}

void ViewController::setOnScreen(bool onScreen, bool animated) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Repeated calls with the same state return here, so the observer and the hooks see each change
  // only once.
  if (onScreen_ == onScreen) return;
  // The flag is set before the observer and the hooks run, so isOnScreen() already reports the new
  // state inside them.
  onScreen_ = onScreen;
  if (auto observer = appearanceObserver()) (*observer)(className(), onScreen, animated);
  if (onScreen) {
    viewDidAppear(animated);
  } else {
    viewDidDisappear(animated);
  }
}

const std::shared_ptr<View>& ViewController::view() {
  if (!view_) {
    loadView();
    // An override of loadView that leaves view_ unset gets a 375 by 667 plain view, which keeps
    // View's clear background.
    if (!view_) view_ = std::make_shared<View>(Rect{0, 0, 375, 667});
    view_->fillsSuperview = true;
    // The controller owns the view, so a strong capture here would keep both alive. When no
    // shared_ptr owns the controller, the weak pointer is empty and viewDidLayoutSubviews never
    // runs.
    std::weak_ptr<ViewController> weak = weak_from_this();
    view_->setLayoutObserver([weak] {
      if (auto controller = weak.lock()) controller->viewDidLayoutSubviews();
    });
    viewDidLoad();
  }
  return view_;
}

void ViewController::loadView() {
  view_ = std::make_shared<View>(Rect{0, 0, 375, 667});
  view_->backgroundColor = Color::white();
}

// Order of lookup: the controller's own window, then its navigation container's, then its
// presenter's. The recursion ends at the controller that has a host, or gives null when the chain
// is attached to no window.
WindowHost* ViewController::host() const {
  if (host_) return host_;
  if (navigationController_) return navigationController_->host();
  if (presenting_) return presenting_->host();
  return nullptr;
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // A null controller is ignored, and so is a second presentation while one is already shown.
  if (!controller || presented_) return;
  presented_ = controller;
  controller->presenting_ = this;
  if (auto* window = host()) window->showModal(controller);
  // A controller presented by one that is off screen is added to the window but not marked on
  // screen.
  if (onScreen_) controller->setOnScreen(true, animated);
  // Posted to the main queue, so the completion runs after this call has returned, never inside
  // it.
  if (completion) DispatchQueue::main()->async(std::move(completion));
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // A presented controller with nothing of its own presented forwards to its presenter, so the
  // controller is dismissed itself.
  if (!presented_ && presenting_) {
    presenting_->dismissViewController(animated, std::move(completion));
    return;
  }
  if (!presented_) return;
  // The local copy keeps the controller alive after presented_ is reset, while it is hidden and
  // notified.
  auto controller = presented_;
  presented_.reset();
  // What it presented in turn goes with it.
  if (controller->presented_) controller->dismissViewController(animated);
  if (auto* window = host()) window->hideModal(controller);
  controller->setOnScreen(false, animated);
  controller->presenting_ = nullptr;
  if (completion) DispatchQueue::main()->async(std::move(completion));
}

// A null root leaves the stack empty, and topViewController() then gives null.
NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) {
    root->navigationController_ = this;
    stack_.push_back(std::move(root));
  }
}

void NavigationController::viewDidLoad() { showTop(); }

void NavigationController::setOnScreen(bool onScreen, bool animated) {
  // Checked here as well as in the base: with only the base's check, the forwarding line below
  // would still tell the child a second time.
  if (onScreen == isOnScreen()) return;
  ViewController::setOnScreen(onScreen, animated);
  if (auto top = topViewController()) top->setOnScreen(onScreen, animated);
}

void NavigationController::showTop() {
  // Does nothing before the container's view exists; viewDidLoad calls it once the view is built,
  // and this check keeps view() below from starting a load.
  if (!isViewLoaded()) return;
  auto& container = view();
  container->backgroundColor = Color::black();
  // Loops over a copy, because each removeFromSuperview shrinks the container's subview list.
  for (auto& subview : std::vector<std::shared_ptr<View>>(container->subviews())) subview->removeFromSuperview();
  if (auto top = topViewController()) {
    auto& shown = top->view();
    shown->setFrame(container->bounds());
    container->addSubview(shown);
  }
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!controller) return;
  controller->navigationController_ = this;
  auto covered = topViewController();
  // Order for the covered controller: viewWillDisappear (only when its view is loaded), the new
  // view shown, then viewDidDisappear. The pushed one appears only when the container is on
  // screen.
  if (covered && covered->isViewLoaded()) covered->viewWillDisappear(animated);
  stack_.push_back(controller);
  showTop();
  if (covered) covered->setOnScreen(false, animated);
  if (isOnScreen()) controller->setOnScreen(true, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // The root stays, so a stack of one or none pops nothing and returns null.
  if (stack_.size() <= 1) return nullptr;
  auto popped = stack_.back();
  if (popped->isViewLoaded()) popped->viewWillDisappear(animated);
  stack_.pop_back();
  popped->navigationController_ = nullptr;
  showTop();
  popped->setOnScreen(false, animated);
  if (isOnScreen()) topViewController()->setOnScreen(true, animated);
  return popped;
}

}  // namespace platform
