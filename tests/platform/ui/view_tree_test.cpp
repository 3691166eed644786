// The view tree: hit testing, touches reaching controls and gesture recognisers, layout passes.

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/gesture_recognizer.h"
#include "tests/platform/ui/sample_screen.h"

using namespace platform;
using ui_testing::SampleScreen;

TEST(ViewTree, HitTestingFollowsVisibilityInteractionAndOrder) {
  SampleScreen s;
  auto& root = *s.screen.rootView();
  EXPECT_EQ(root.hitTest({30, 30}), s.button);
  EXPECT_EQ(root.hitTest({200, 380}), s.strip);
  // Point (11, 360) is within the handle's window span x 10..13, y 346..424, so the deepest view
  // there wins over the strip.
  EXPECT_EQ(root.hitTest({11, 360}), s.handle);
  EXPECT_EQ(root.hitTest({-5, 5}), nullptr);
  auto cover = View::make<View>(Rect{0, 0, 375, 100});
  root.addSubview(cover);
  EXPECT_EQ(root.hitTest({30, 30}), cover);  // the later sibling is on top
  cover->userInteractionEnabled = false;
  EXPECT_EQ(root.hitTest({30, 30}), s.button);
  cover->removeFromSuperview();
  s.button->hidden = true;
  // With the button hidden, the root has no other subview under (30, 30) and returns itself.
  EXPECT_EQ(root.hitTest({30, 30}), s.screen.rootView());
  EXPECT_EQ(root.viewWithTag(7), s.button);
  EXPECT_EQ(root.viewWithTag(99), nullptr);
  // Passing nullptr means window coordinates: handle origin (10, -4) plus strip origin (0, 350)
  // plus (1, 1) is (11, 347).
  EXPECT_EQ(s.handle->convertPoint({1, 1}, nullptr), (Point{11, 347}));
}

TEST(ViewTree, TouchUpInsideOnlyForEnabledControlsReleasedInside) {
  SampleScreen s;
  s.screen.tap({30, 30});
  EXPECT_EQ(s.pressed, 1);
  // Point (150, 30) is inside the disabled button at x 140..240.
  s.screen.tap({150, 30});
  EXPECT_EQ(s.disabledPressed, 0);
  EXPECT_EQ(s.disabled->state(), kControlStateDisabled);
  s.screen.pan({{30, 30}, {60, 30}, {300, 300}});  // dragged out before release
  EXPECT_EQ(s.pressed, 1);
  s.screen.window().touchDown({30, 30});
  EXPECT_TRUE(s.button->isHighlighted());
  EXPECT_EQ(s.button->currentTitle(), "Cut");  // no highlighted title: the normal one shows
  s.screen.window().touchUp({30, 30});
  EXPECT_EQ(s.pressed, 2);
}

TEST(ViewTree, PansReportTheirStatesAndTheHandleStaysOnTheTrack) {
  SampleScreen s;
  // SampleScreen clamps 600 to 355 and -50 to 10; since Ended never moves the handle, the final x
  // of 10 shows the move to -50 arrived as Changed.
  s.screen.pan({{100, 380}, {102, 380}, {150, 380}, {600, 380}, {-50, 380}});
  EXPECT_EQ(s.panStates, (std::vector<GestureState>{GestureState::Began, GestureState::Changed, GestureState::Changed,
                                                    GestureState::Ended}));
  EXPECT_EQ(s.handle->frame().x(), 10);  // clamped at the left end
  s.screen.pan({{100, 380}, {120, 380}, {600, 380}});
  EXPECT_EQ(s.handle->frame().x(), 355);  // and at the right end
  EXPECT_EQ(s.taps, 0);
  // Local x equals window x because the strip starts at x 0, and 200 lies inside the 10..355
  // clamp.
  s.screen.tap({200, 380});
  EXPECT_EQ(s.taps, 1);
  EXPECT_EQ(s.handle->frame().x(), 200);
}

namespace {
class CountingView : public View {
 public:
  using View::View;
  // Counts passes in place of laying out, so the test sees how often a pass ran.
  void layoutSubviews() override { ++layouts; }
  int layouts = 0;
};
}  // namespace

TEST(ViewTree, LayoutRunsOncePerRequest) {
  auto view = View::make<CountingView>(Rect{0, 0, 10, 10});
  view->layoutIfNeeded();
  view->layoutIfNeeded();
  EXPECT_EQ(view->layouts, 1);
  view->setNeedsLayout();
  view->layoutIfNeeded();
  EXPECT_EQ(view->layouts, 2);
  view->setFrame({5, 5, 10, 10});  // moved, same size: no layout
  view->layoutIfNeeded();
  EXPECT_EQ(view->layouts, 2);
  // Going from width 10 to 20 is a size change, which requests a pass.
  view->setFrame({5, 5, 20, 10});
  view->layoutIfNeeded();
  EXPECT_EQ(view->layouts, 3);
}
