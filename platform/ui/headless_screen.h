#pragma once
// HeadlessScreen: a phone-sized window without a display, for tests and scripts. The tree
// renders to pixels or PNG in memory; taps and pans are injected at points (root coordinates);
// time is whatever the Clock says (the manual clock in tests).

#include <memory>
#include <vector>

#include "platform/ui/renderer.h"
#include "platform/ui/window.h"

namespace platform {

class HeadlessScreen {
 public:
  explicit HeadlessScreen(Size size = kPhoneScreenSize, double scale = 2);
  // Drives a window made elsewhere (it must outlive the screen).
  explicit HeadlessScreen(Window& window, double scale = 2);

  Window& window() { return *window_; }
  const std::shared_ptr<View>& rootView() const { return window_->rootView(); }
  double scale() const { return scale_; }

  RenderedFrame render();
  Bytes renderPng();

  void tap(Point point);
  // Presses at the first point, moves through the others, releases at the last.
  void pan(const std::vector<Point>& points);

 private:
  std::unique_ptr<Window> owned_;
  Window* window_;
  double scale_;
};

}  // namespace platform
