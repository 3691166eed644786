// Rendering the view tree into pixels and PNG files; missing images.

#include <gtest/gtest.h>

#include <memory>

#include "platform/foundation/log.h"
#include "platform/ui/controls.h"
#include "platform/ui/headless_screen.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "tests/platform/ui/sample_screen.h"

using namespace platform;
using ui_testing::SampleScreen;

TEST(Rendering, DrawsBackgroundsLayersAndImages) {
  SampleScreen s;
  auto shape = std::make_shared<ShapeLayer>();
  shape->path.moveTo({300, 100});
  shape->path.lineTo({300, 200});
  shape->strokeColor = Color::rgb(255, 0, 0);
  shape->fillColor = Color::clear();
  shape->lineWidth = 8;
  s.screen.rootView()->layer().addSublayer(shape);
  auto frame = s.screen.render();
  ASSERT_EQ(frame.width, 750);
  ASSERT_EQ(frame.height, 1334);
  EXPECT_EQ(frame.pixel(2 * 25, 2 * 55), 0xff0000ffu);    // the button's blue background
  EXPECT_EQ(frame.pixel(2 * 300, 2 * 150), 0xffff0000u);  // the red stroke
  EXPECT_EQ(frame.pixel(2 * 320, 2 * 150), 0xffffffffu);  // white window beyond it
  shape->strokeEnd = 0.4;
  EXPECT_EQ(s.screen.render().pixel(2 * 300, 2 * 180), 0xffffffffu);  // only the first 40 % is drawn

  auto png = s.screen.renderPng();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  auto decoded = Image::fromPngData(png, 2);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), (Size{375, 667}));
  // The screenshot shown at a fifth of its size: its blue button lands at (4..24, 4..12) points.
  auto view = View::make<ImageView>(decoded, Rect{0, 0, 75, 133.4});
  s.screen.rootView()->addSubview(view);
  auto shown = s.screen.render();
  EXPECT_EQ(shown.pixel(2 * 10, 2 * 8), 0xff0000ffu);
  EXPECT_EQ(shown.pixel(2, 2), 0xffffffffu);
}

TEST(Rendering, MissingImagesAreLoggedAndDrawNothing) {
  LogCapture log;
  EXPECT_FALSE(Image::named("no-such-image"));
  EXPECT_TRUE(log.contains("no-such-image"));
  EXPECT_FALSE(Image::fromPngData({1, 2, 3}));
  HeadlessScreen screen;
  auto button = View::make<Button>(Rect{0, 0, 50, 50});
  button->setImage(Image::named("no-such-image"), kControlStateNormal);
  screen.rootView()->addSubview(button);
  EXPECT_EQ(screen.render().pixel(50, 50), 0xffffffffu);
}
