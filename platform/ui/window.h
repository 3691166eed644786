#pragma once
// Window: the root of a view tree and the place touches enter it. A touch goes to the view it
// began in (the hit test), to that view's gesture recognisers and those of its ancestors; once
// a recogniser claims the touch, the view sees it cancelled. A control keeps its touch from its
// ancestors' recognisers, as buttons do on the phone.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace platform {

// The screen of the phone the desktop window stands for, in points.
inline constexpr Size kPhoneScreenSize{375, 667};

class Window : public WindowHost {
 public:
  explicit Window(Size size = kPhoneScreenSize);
  ~Window() override;

  // The controller whose view fills the window; presented controllers go on top of it.
  void setRootViewController(std::shared_ptr<ViewController> controller);
  const std::shared_ptr<ViewController>& rootViewController() const { return rootController_; }
  void showModal(const std::shared_ptr<ViewController>& controller) override;
  void hideModal(const std::shared_ptr<ViewController>& controller) override;

  // Makes this the window overlays (the progress overlay) attach to, and shows it: its root
  // controller appears. keyWindow() is the last one made key.
  void makeKeyAndVisible();
  static Window* keyWindow();

  const std::shared_ptr<View>& rootView() const { return root_; }
  Size size() const { return root_->frame().size; }
  // A new size (the desktop window was resized): the controllers' views follow at the next
  // layout pass.
  void setSize(Size size);
  // What the desktop window's title bar says (empty: the application's name).
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  void touchDown(Point point);
  void touchMove(Point point);
  void touchUp(Point point);

  // Runs pending layout passes of the tree.
  void layoutIfNeeded() { root_->layoutIfNeeded(); }

 private:
  std::shared_ptr<View> root_;
  std::shared_ptr<ViewController> rootController_;
  std::shared_ptr<View> touched_;
  std::vector<GestureRecognizer*> recognizers_;
  bool cancelled_ = false;
  bool visible_ = false;
  std::string title_;
};

}  // namespace platform
