/*
 * Holds the root view and root controller of one window and routes touches into the tree. Setting
 * a root controller removes the old controller's view, marks it off screen and drops its host,
 * then gives the new one this window as host, sizes its view to the root view's bounds and shows
 * it once the window is visible. A touch is handled in three calls: touchDown picks a view by hit
 * testing and gathers recognisers, touchMove cancels the view once any recogniser claims the
 * touch, and touchUp ends it for all of them.
 */
#include "platform/ui/window.h"

#include "platform/ui/controls.h"
#include "platform/ui/gesture_recognizer.h"

namespace platform {

namespace {
// A raw pointer: the destructor clears it, so keyWindow() never returns a destroyed window.
Window* g_keyWindow = nullptr;
}  // namespace

Window::Window(Size size) : root_(std::make_shared<View>(Rect{0, 0, size.width, size.height})) {
  root_->backgroundColor = Color::white();
}

Window::~Window() {
  if (g_keyWindow == this) g_keyWindow = nullptr;
  if (rootController_) rootController_->setHost(nullptr);
}

void Window::makeKeyAndVisible() {
  g_keyWindow = this;
  visible_ = true;
  if (rootController_) rootController_->setOnScreen(true, false);
}

Window* Window::keyWindow() { return g_keyWindow; }

// Only the root view is resized; the controllers' views follow when the root view lays out.
void Window::setSize(Size size) { root_->setFrame({0, 0, size.width, size.height}); }

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  if (rootController_) {
    rootController_->view()->removeFromSuperview();
    rootController_->setOnScreen(false, false);
    rootController_->setHost(nullptr);
  }
  rootController_ = std::move(controller);
  // A null controller leaves the window with its root view only.
  if (!rootController_) return;
  rootController_->setHost(this);
  auto& view = rootController_->view();
  view->setFrame(root_->bounds());
  root_->addSubview(view);
  if (visible_) rootController_->setOnScreen(true, false);
}

void Window::showModal(const std::shared_ptr<ViewController>& controller) {
  auto& view = controller->view();
  view->setFrame(root_->bounds());
  root_->addSubview(view);
}

void Window::hideModal(const std::shared_ptr<ViewController>& controller) {
  if (controller->isViewLoaded()) controller->view()->removeFromSuperview();
}

void Window::touchDown(Point point) {
  touched_ = root_->hitTest(point);
  recognizers_.clear();
  cancelled_ = false;
  if (!touched_) return;
  bool isControl = dynamic_cast<Control*>(touched_.get()) != nullptr;
  for (View* view = touched_.get(); view; view = view->superview()) {
    // For a control the walk stops after the control itself, so its ancestors' recognisers never
    // see the touch.
    if (isControl && view != touched_.get()) break;
    for (const auto& recognizer : view->gestureRecognizers()) recognizers_.push_back(recognizer.get());
  }
  for (auto* recognizer : recognizers_) recognizer->touchBegan(point);
  touched_->touchBegan(point);
}

void Window::touchMove(Point point) {
  if (!touched_) return;
  bool claimed = false;
  for (auto* recognizer : recognizers_) {
    recognizer->touchMoved(point);
    // Every recogniser gets the move, because the claim test runs after touchMoved and does not
    // stop the loop.
    claimed = claimed || recognizer->recognized();
  }
  // cancelled_ makes the view receive touchCancelled once, and no later moves or end.
  if (claimed && !cancelled_) {
    cancelled_ = true;
    touched_->touchCancelled();
  }
  if (!cancelled_) touched_->touchMoved(point);
}

void Window::touchUp(Point point) {
  if (!touched_) return;
  auto touched = touched_;  // handlers may rebuild the tree
  auto recognizers = recognizers_;
  touched_.reset();
  // The members are cleared before any handler runs, so a touchDown started by a handler begins
  // from empty state.
  recognizers_.clear();
  for (auto* recognizer : recognizers) recognizer->touchEnded(point);
  if (!cancelled_) touched->touchEnded(point);
}

}  // namespace platform
