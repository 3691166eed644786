#pragma once
// HeadlessScreen: a phone-sized window without a display, for tests and scripts. The tree
// renders to pixels or PNG in memory; taps and pans are injected at points (root coordinates);
// time is whatever the Clock says (the manual clock in tests).

#include "platform/ui/renderer.h"
#include "platform/ui/window.h"

namespace platform {

class HeadlessScreen {
 public:
  explicit HeadlessScreen(Size size = {375, 667}, double scale = 2);

  Window& window() { return window_; }
  const std::shared_ptr<View>& rootView() const { return window_.rootView(); }
  double scale() const { return scale_; }

  RenderedFrame render();
  Bytes renderPng();

  void tap(Point point);
  // Presses at the first point, moves through the others, releases at the last.
  void pan(const std::vector<Point>& points);

 private:
  Window window_;
  double scale_;
};

}  // namespace platform
