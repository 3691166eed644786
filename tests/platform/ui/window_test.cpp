// Opens a real window (under Xvfb in the test run), clicks a button in it with a real pointer
// event from the X server, and checks that the window's picture changed as the button says.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/display_window.h"
#include "tests/support/pointer_clicks.h"

using namespace platform;

namespace {

bool runLoopUntil(const std::function<bool()>& done, double seconds) {
  double deadline = Clock::monotonicSeconds() + seconds;
  while (!done() && Clock::monotonicSeconds() < deadline) RunLoop::main().runFor(0.05);
  return done();
}

}  // namespace

TEST(RealWindow, APointerClickPressesTheButtonOnScreen) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  Window window({375, 667});
  auto button = View::make<Button>(Rect{100, 100, 175, 80});
  button->backgroundColor = Color::rgb(0, 0, 255);
  int pressed = 0;
  button->addTarget(
      [&](Control& control) {
        ++pressed;
        control.backgroundColor = Color::rgb(255, 0, 0);
        control.setNeedsDisplay();
      },
      kControlEventTouchUpInside);
  window.rootView()->addSubview(button);

  auto opened = DisplayWindow::open(window, "ui-window-test");
  ASSERT_TRUE(opened) << opened.reason();
  auto display = std::move(*opened);
  RunLoop::main().runFor(0.3);
  double s = display->scale();
  auto before = display->screenshot();
  int cx = static_cast<int>(187 * s), cy = static_cast<int>(140 * s);
  EXPECT_EQ(before.pixel(cx, cy) & 0xffffff, 0x0000ffu);

  std::string id = testing_support::findWindow("ui-window-test");
  ASSERT_FALSE(id.empty()) << "xdotool cannot find the window";
  ASSERT_TRUE(testing_support::clickInWindow(id, cx, cy));
  ASSERT_TRUE(runLoopUntil([&] { return pressed > 0; }, 5)) << "the click never arrived";
  RunLoop::main().runFor(0.1);
  auto after = display->screenshot();
  EXPECT_EQ(after.pixel(cx, cy) & 0xffffff, 0xff0000u);
  EXPECT_EQ(after.pixel(5, 5) & 0xffffff, 0xffffffu);  // the rest of the window is unchanged
}

TEST(RealWindow, DrawsOnlyWhenSomethingChanges) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  Window window({375, 667});
  auto box = View::make<View>(Rect{100, 100, 100, 100});
  box->backgroundColor = Color::rgb(0, 0, 255);
  window.rootView()->addSubview(box);
  auto opened = DisplayWindow::open(window, "ui-window-idle-test");
  ASSERT_TRUE(opened) << opened.reason();
  auto display = std::move(*opened);
  RunLoop::main().runFor(0.3);
  uint64_t settled = display->framesDrawn();
  EXPECT_GE(settled, 1u);
  RunLoop::main().runFor(0.5);
  EXPECT_EQ(display->framesDrawn(), settled);  // nothing changed: nothing drawn

  box->backgroundColor = Color::rgb(255, 0, 0);  // a plain property write, nothing else
  DispatchQueue::main()->async([] {});           // any turn of the loop notices it
  RunLoop::main().runFor(0.1);
  EXPECT_EQ(display->framesDrawn(), settled + 1);
  double s = display->scale();
  EXPECT_EQ(display->screenshot().pixel(static_cast<int>(150 * s), static_cast<int>(150 * s)) & 0xffffff, 0xff0000u);
}
