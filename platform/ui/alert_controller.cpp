/*
 * Builds a centred modal alert on a dimmed backdrop and places it again at every layout. loadView
 * stacks an optional bold title and a plain message, then one full-width button per added action;
 * each button dismisses the controller, then calls that action's handler. The box keeps the height
 * it gets in loadView, and viewDidLayoutSubviews only moves it to the middle of the view's bounds.
 * The action buttons are stored in the order of actions_, so actionButton(i) matches actions()[i]
 * once the view is loaded.
 */
#include "platform/ui/alert_controller.h"

#include <algorithm>

namespace platform {

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message,
                                 AlertControllerStyle style)
    : title_(std::move(title)), message_(std::move(message)), style_(style) {}

void AlertController::loadView() {
  // The dimmed backdrop covers the whole window and takes every touch meant for what lies below.
  ViewController::loadView();
  auto& backdrop = view();
  backdrop->backgroundColor = Color::black(0.4);
  double width = 270, textHeight = 0;
  auto box = View::make<View>(Rect{0, 0, width, 0});
  box->backgroundColor = Color::white(0.96);
  box->cornerRadius = 13;
  box->clipsToBounds = true;
  double y = 20;
  // The title is laid out before the message, and a missing one takes no space.
  for (const auto& [text, bold] : {std::pair{title_, true}, std::pair{message_, false}}) {
    if (!text) continue;
    // As tall as its lines (a text is not wrapped here: its line breaks are its lines).
    auto lines = static_cast<double>(std::count(text->begin(), text->end(), '\n'));
    // Only explicit newlines add height, for example a bold "A\nB" has one newline and gets 22 +
    // 21 = 43 points.
    double height = 22 + lines * (bold ? 21 : 16);
    auto label = View::make<Label>(Rect{16, y, width - 32, height});
    label->text = *text;
    label->font = bold ? Font::boldSystemFont(17) : Font::systemFont(13);
    label->textAlignment = TextAlignment::Center;
    box->addSubview(label);
    y += height + 4;
    textHeight += height + 4;
  }
  y += 14;
  // Loading the view again rebuilds the buttons, so the buttons from an earlier load do not stay
  // in the list.
  buttons_.clear();
  for (size_t i = 0; i < actions_.size(); ++i) {
    auto button = View::make<Button>(Rect{0, y, width, 44});
    button->setTitle(actions_[i].title, kControlStateNormal);
    button->setTitleColor(Color::rgb(0, 122, 255), kControlStateNormal);
    button->titleFont = actions_[i].style == AlertActionStyle::Cancel ? Font::boldSystemFont(17) : Font::systemFont(17);
    button->borderWidth = 0.5;
    button->borderColor = Color::lightGray(0.6);
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    button->addTarget(
        [this, weakSelf, i](Control&) {
          // Locking keeps the controller alive through the dismissal, and a tap after it is gone
          // does nothing.
          auto self = weakSelf.lock();
          if (!self) return;
          AlertAction action = actions_[i];
          dismissViewController(true);
          if (action.handler) action.handler(action);
        },
        kControlEventTouchUpInside);
    box->addSubview(button);
    buttons_.push_back(button);
    y += 44;
  }
  // For a one-line title and two actions the height is 20 + 22 + 4 + 14 + 2 × 44 = 148.
  box->setFrame({0, 0, width, y});
  backdrop->addSubview(box);
  box_ = box;
  // Centres the box right away, since the view may already have its size.
  viewDidLayoutSubviews();
}

void AlertController::viewDidLayoutSubviews() {
  ViewController::viewDidLayoutSubviews();
  // Before loadView there is no box to place.
  if (!box_) return;
  Rect bounds = view()->bounds();
  Rect frame = box_->frame();
  // For example, bounds of 375 × 667 and a box of 270 × 148 give an origin of (52.5, 259.5).
  box_->setFrame(
      {(bounds.width() - frame.width()) / 2, (bounds.height() - frame.height()) / 2, frame.width(), frame.height()});
}

std::shared_ptr<Button> AlertController::actionButton(size_t index) const {
  return index < buttons_.size() ? buttons_[index] : nullptr;
}

}  // namespace platform
