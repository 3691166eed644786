#pragma once
// AlertController: a modal message with action buttons over a dimmed screen that takes every
// touch. Choosing an action dismisses the alert, then runs the action's handler.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/view_controller.h"

namespace platform {

enum class AlertControllerStyle { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

struct AlertAction {
  std::string title;
  AlertActionStyle style = AlertActionStyle::Default;
  std::function<void(const AlertAction&)> handler;
};

class AlertController : public ViewController {
 public:
  AlertController(std::optional<std::string> title, std::optional<std::string> message, AlertControllerStyle style);

  void addAction(AlertAction action) { actions_.push_back(std::move(action)); }
  const std::vector<AlertAction>& actions() const { return actions_; }
  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& message() const { return message_; }
  AlertControllerStyle preferredStyle() const { return style_; }

  void loadView() override;
  // Keeps the box in the middle of the window, whatever its size.
  void viewDidLayoutSubviews() override;
  // The button of the action at `index` (after the view is loaded).
  std::shared_ptr<Button> actionButton(size_t index) const;

 private:
  std::optional<std::string> title_;
  std::optional<std::string> message_;
  AlertControllerStyle style_;
  std::vector<AlertAction> actions_;
  std::vector<std::shared_ptr<Button>> buttons_;
  std::shared_ptr<View> box_;
};

}  // namespace platform
