// A desktop window where there is no display.

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/display_window.h"
#include "tests/support/temp_dir.h"

using namespace platform;

TEST(RealWindowWithoutDisplay, SaysSoInOneLine) {
  // Both display variables are emptied so that opening a window finds no display.
  testing_support::ScopedEnv display("DISPLAY", "");
  testing_support::ScopedEnv wayland("WAYLAND_DISPLAY", "");
  Window window({375, 667});
  auto opened = DisplayWindow::open(window, "no display");
  if (opened) GTEST_SKIP() << "a video driver without a display is available here";
  std::string error = opened.reason();
  // rfind from position 0 checks that the reason begins with this prefix; the reason must also be
  // a single line.
  EXPECT_EQ(error.rfind("cannot open a window: ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}
