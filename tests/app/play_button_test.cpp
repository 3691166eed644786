// The play/pause button's timed morph in virtual time: what each layer shows, the ignored call
// during a morph, and the line caps its named animations switch.

#include <gtest/gtest.h>

#include "app/zov_av_play_button.h"
#include "platform/foundation/clock.h"
#include "tests/app/app_test_support.h"

using namespace platform;

namespace {

class PlayButtonTest : public ::testing::Test {
 protected:
  std::shared_ptr<ZOvAvPlayButton> make(uint64_t state) {
    return View::make<ZOvAvPlayButton>(Rect{167.5, 80, 40, 40}, state);
  }
  static double now() { return Clock::monotonicSeconds(); }
  app_testing::AppEnvironment environment;
};

struct Shown {
  double left, right, triangle, arc;
};

Shown shown(ZOvAvPlayButton& button) {
  double t = Clock::monotonicSeconds();
  return {button.leftLineLayer().presentedStrokeEnd(t), button.rightLineLayer().presentedStrokeEnd(t),
          button.triangleLayer().presentedStrokeEnd(t), button.arcLayer().presentedStrokeEnd(t)};
}

}  // namespace

TEST_F(PlayButtonTest, ShapesForTheEditorsFortyPointButton) {
  auto button = make(0);
  EXPECT_EQ(button->lineWidth(), 8);
  auto& left = button->leftLineLayer().path.elements();
  auto& right = button->rightLineLayer().path.elements();
  EXPECT_EQ(left[0].point, Point(8, 0));
  EXPECT_EQ(left[1].point, Point(8, 40));
  EXPECT_EQ(right[0].point, Point(32, 40));
  EXPECT_EQ(right[1].point, Point(32, 0));
  auto& arc = button->arcLayer().path.elements();
  EXPECT_EQ(arc[1].center, Point(20, 32));
  EXPECT_EQ(arc[1].radius, 12);
  EXPECT_EQ(button->arcLayer().lineCap, LineCap::Butt);
  ASSERT_EQ(button->layer().sublayers().size(), 4u);
  EXPECT_EQ(button->layer().sublayers().back().get(), &button->arcLayer());  // the arc on top

  struct Case {
    uint64_t state;
    Shown expected;
  } cases[] = {{0, {0, 0, 1, 0}}, {1, {1, 1, 0, 0}}};
  for (const auto& c : cases) {
    auto fresh = make(c.state);
    auto s = shown(*fresh);
    EXPECT_EQ(s.left, c.expected.left) << c.state;
    EXPECT_EQ(s.right, c.expected.right) << c.state;
    EXPECT_EQ(s.triangle, c.expected.triangle) << c.state;
    EXPECT_EQ(s.arc, c.expected.arc) << c.state;
  }
}

TEST_F(PlayButtonTest, MorphsToBarsAndBackOnSchedule) {
  auto button = make(0);
  button->setButtonState(1);
  EXPECT_EQ(button->buttonState(), 1u);
  EXPECT_TRUE(button->isAnimating());
  app_testing::advance(0.25);
  auto quarter = shown(*button);
  EXPECT_NEAR(quarter.triangle, 0.5, 1e-6);  // 1 -> 0 over 0.5 s
  EXPECT_NEAR(quarter.left, 1, 1e-6);        // 0 -> 1 over 0.25 s
  EXPECT_NEAR(quarter.right, 0, 1e-6);       // starts at 0.375 s
  app_testing::advance(0.2);
  EXPECT_NEAR(shown(*button).right, (0.45 - 0.375) / 0.125, 0.1);  // mid-stroke (timers fire on 10 ms steps)
  EXPECT_EQ(button->rightLineLayer().lineCap, LineCap::Round);
  app_testing::advance(0.4);
  auto bars = shown(*button);
  EXPECT_NEAR(bars.left, 1, 1e-9);
  EXPECT_NEAR(bars.right, 1, 1e-9);
  EXPECT_NEAR(bars.triangle, 0, 1e-9);
  EXPECT_NEAR(bars.arc, 0, 1e-9);
  EXPECT_FALSE(button->isAnimating());
  EXPECT_EQ(button->triangleLayer().lineCap, LineCap::Butt);    // the named triangle stroke stopped
  EXPECT_EQ(button->rightLineLayer().lineCap, LineCap::Round);  // state 1 keeps it round
  // The bars' paths end where they started, full length.
  auto left = button->leftLineLayer().presentedPath(Clock::monotonicSeconds()).elements();
  EXPECT_EQ(left[0].point, Point(8, 0));
  EXPECT_EQ(left[1].point, Point(8, 40));

  button->setButtonState(0);
  app_testing::advance(0.9);
  auto triangle = shown(*button);
  EXPECT_NEAR(triangle.triangle, 1, 1e-9);
  EXPECT_NEAR(triangle.left, 0, 1e-9);
  EXPECT_NEAR(triangle.right, 0, 1e-9);
  EXPECT_EQ(button->rightLineLayer().lineCap, LineCap::Butt);  // state 0 squares it off
}

TEST_F(PlayButtonTest, ACallDuringTheMorphIsIgnored) {
  auto button = make(0);
  button->setButtonState(1);
  app_testing::advance(0.3);
  button->setButtonState(0);  // dropped
  EXPECT_EQ(button->buttonState(), 1u);
  app_testing::advance(0.6);
  EXPECT_NEAR(shown(*button).left, 1, 1e-9);  // the bars remain
  EXPECT_FALSE(button->isAnimating());

  button->setButtonState(1);  // the same state still runs the whole morph
  EXPECT_TRUE(button->isAnimating());
  app_testing::advance(0.25);
  EXPECT_NEAR(shown(*button).triangle, 0.5, 1e-6);  // its stroke runs 1 -> 0 again from the start
}
