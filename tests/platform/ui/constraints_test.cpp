// Placement rules: views placed relative to siblings and the screen's margins.

#include <gtest/gtest.h>

#include "platform/ui/constraints.h"
#include "platform/ui/view.h"

using namespace platform;

// The bottom of close is at 80, so video starts at 80 + 15 = 95 and slider at 95 + 200 + 40 = 335;
// save spans 30 to 345, 315 wide, with its bottom 30 above a margin 8 from the screen's bottom.
TEST(Constraints, PlaceViewsRelativeToSiblingsAndMargins) {
  auto view = View::make<View>(Rect{0, 0, 375, 667});
  auto close = View::make<View>(Rect{10, 40, 100, 40});
  auto video = View::make<View>(Rect{0, 115, 375, 200});
  auto slider = View::make<View>(Rect{0, 350, 375, 70});
  auto save = View::make<View>();
  for (auto& v : {close, video, slider, save}) view->addSubview(v);
  Constraints(*video)
      .top(Anchor::bottom(close.get()), 15)
      .left(Anchor::left())
      .right(Anchor::right())
      .height(200)
      .install();
  Constraints(*slider)
      .top(Anchor::bottom(video.get()), 40)
      .left(Anchor::left())
      .right(Anchor::right())
      .height(70)
      .install();
  Constraints(*save)
      .left(Anchor::left(), 30)
      .right(Anchor::right(), -30)
      .bottom(Anchor::bottomMargin(), -30)
      .height(50)
      .install();
  view->layoutIfNeeded();
  EXPECT_EQ(video->frame(), (Rect{0, 95, 375, 200}));
  EXPECT_EQ(slider->frame(), (Rect{0, 335, 375, 70}));
  EXPECT_EQ(save->frame(), (Rect{30, 667 - 8 - 30 - 50, 315, 50}));
  view->setFrame({0, 0, 320, 568});  // another screen size: the rules follow
  view->layoutIfNeeded();
  // On a 320-point screen the same rules give 320 − 60 = 260 wide and y = 568 − 8 − 30 − 50 = 480.
  EXPECT_EQ(save->frame(), (Rect{30, 568 - 8 - 30 - 50, 260, 50}));
  EXPECT_EQ(slider->frame().width(), 320);
}
