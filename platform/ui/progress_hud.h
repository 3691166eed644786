#pragma once
// ProgressHUD: the modal progress overlay: a rounded box (at least 120 x 100 points, corner
// radius 8) with a spinner ring and a status text in the middle of the key window, over a clear
// mask that takes every touch so the screen beneath cannot be used while it is up.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/window.h"

namespace platform {

enum class ProgressHUDStyle { Light = 0, Dark = 1 };
inline constexpr double kWindowLevelAlert = 2000;

enum class ProgressHUDMaskType { None = 1, Clear = 2, Black = 3 };

class ProgressHUD {
 public:
  static void setDefaultStyle(ProgressHUDStyle style);
  static void setDefaultMaskType(ProgressHUDMaskType type);
  static void setMaximumDismissTimeInterval(double seconds);
  static void setMinimumSize(Size size);
  static void setCornerRadius(double radius);
  // The highest window level the overlay may sit at (it always sits on top of the key window
  // here; the value is kept for callers that read it back).
  static void setMaxSupportedWindowLevel(double level);
  static double maxSupportedWindowLevel();

  // Shows (or updates) the overlay on the key window.
  static void showWithStatus(const std::string& status);
  // A button under the status that runs `action` (the desktop's way to stop long work the overlay
  // waits for); an empty title or no action takes it away. Shown from the next showWithStatus,
  // or at once when the overlay is up.
  static void setCancelAction(const std::string& title, std::function<void()> action);
  static std::shared_ptr<Button> cancelButton();
  // Takes it down after `delay` seconds (Clock time).
  static void dismissWithDelay(double delay);
  static void dismiss() { dismissWithDelay(0); }

  static bool isVisible();
  static std::string status();
  // The overlay's box (for tests and drawing checks); null when hidden.
  static std::shared_ptr<View> box();
};

}  // namespace platform
