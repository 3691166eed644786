#include "platform/ui/view_controller.h"

#include "platform/dispatch/dispatch_queue.h"

namespace platform {

const std::shared_ptr<View>& ViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) view_ = std::make_shared<View>(Rect{0, 0, 375, 667});
    viewDidLoad();
  }
  return view_;
}

void ViewController::loadView() {
  view_ = std::make_shared<View>(Rect{0, 0, 375, 667});
  view_->backgroundColor = Color::white();
}

WindowHost* ViewController::host() const {
  if (host_) return host_;
  if (navigationController_) return navigationController_->host();
  if (presenting_) return presenting_->host();
  return nullptr;
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool,
                                           std::function<void()> completion) {
  if (!controller || presented_) return;
  presented_ = controller;
  controller->presenting_ = this;
  if (auto* window = host()) window->showModal(controller);
  if (completion) DispatchQueue::main()->async(std::move(completion));
}

void ViewController::dismissViewController(bool, std::function<void()> completion) {
  if (!presented_ && presenting_) {
    presenting_->dismissViewController(false, std::move(completion));
    return;
  }
  if (!presented_) return;
  auto controller = presented_;
  presented_.reset();
  controller->presenting_ = nullptr;
  if (auto* window = host()) window->hideModal(controller);
  if (completion) DispatchQueue::main()->async(std::move(completion));
}

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) {
    root->navigationController_ = this;
    stack_.push_back(std::move(root));
  }
}

void NavigationController::viewDidLoad() { showTop(); }

void NavigationController::showTop() {
  if (!isViewLoaded()) return;
  auto& container = view();
  container->backgroundColor = Color::black();
  for (auto& subview : std::vector<std::shared_ptr<View>>(container->subviews())) subview->removeFromSuperview();
  if (auto top = topViewController()) {
    auto& shown = top->view();
    shown->setFrame(container->bounds());
    container->addSubview(shown);
  }
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
  if (!controller) return;
  controller->navigationController_ = this;
  if (auto covered = topViewController(); covered && covered->isViewLoaded()) covered->viewWillDisappear(animated);
  stack_.push_back(std::move(controller));
  showTop();
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  if (stack_.size() <= 1) return nullptr;
  auto popped = stack_.back();
  if (popped->isViewLoaded()) popped->viewWillDisappear(animated);
  stack_.pop_back();
  popped->navigationController_ = nullptr;
  showTop();
  return popped;
}

}  // namespace platform
