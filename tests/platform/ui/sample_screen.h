/*
 * Builds one fixed view tree on a headless screen and records what reaches it. The constructor
 * adds both buttons and the strip to the root view, puts the handle inside the strip, and
 * registers lambdas that capture this. Button releases bump the counters, each pan callback
 * appends its state and moves the handle only while Began or Changed, and each tap moves it.
 * Because the lambdas hold this, a SampleScreen should stay where it was built while touches are
 * sent.
 */
#pragma once
// A small sample screen for the view tree and rendering tests: a button, a disabled button, and a
// strip whose handle follows pans and taps, clamped to the track (as the editor's strip does).

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/headless_screen.h"

namespace ui_testing {

struct SampleScreen {
  platform::HeadlessScreen screen;
  std::shared_ptr<platform::Button> button = platform::View::make<platform::Button>(platform::Rect{20, 20, 100, 40});
  std::shared_ptr<platform::Button> disabled = platform::View::make<platform::Button>(platform::Rect{140, 20, 100, 40});
  std::shared_ptr<platform::View> strip = platform::View::make<platform::View>(platform::Rect{0, 350, 375, 70});
  // The frame is in strip coordinates: y -4 with height 78 overhangs the 70-high strip by 4 points
  // above and below, and x 10 matches the left clamp in moveHandle.
  std::shared_ptr<platform::View> handle = platform::View::make<platform::View>(platform::Rect{10, -4, 3, 78});
  int pressed = 0;
  int disabledPressed = 0;
  std::vector<platform::GestureState> panStates;
  int taps = 0;

  SampleScreen() {
    auto& root = *screen.rootView();
    button->setTitle("Cut", platform::kControlStateNormal);
    button->setTag(7);
    button->backgroundColor = platform::Color::rgb(0, 0, 255);
    button->addTarget([this](platform::Control&) { ++pressed; }, platform::kControlEventTouchUpInside);
    disabled->addTarget([this](platform::Control&) { ++disabledPressed; }, platform::kControlEventTouchUpInside);
    disabled->setEnabled(false);
    root.addSubview(button);
    root.addSubview(disabled);
    root.addSubview(strip);
    strip->addSubview(handle);
    auto pan = std::make_shared<platform::PanGestureRecognizer>();
    pan->addTarget([this](platform::GestureRecognizer& g) {
      panStates.push_back(g.state());
      if (g.state() == platform::GestureState::Began || g.state() == platform::GestureState::Changed) moveHandle(g);
    });
    auto tap = std::make_shared<platform::TapGestureRecognizer>();
    tap->addTarget([this](platform::GestureRecognizer& g) {
      ++taps;
      moveHandle(g);
    });
    strip->addGestureRecognizer(pan);
    strip->addGestureRecognizer(tap);
  }

  void moveHandle(platform::GestureRecognizer& g) {
    double x = std::clamp(g.locationInView(strip.get()).x, 10.0, 355.0);
    platform::Rect frame = handle->frame();
    handle->setFrame({x, frame.y(), frame.width(), frame.height()});
  }
};

}  // namespace ui_testing
