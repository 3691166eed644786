// The window's retained renderer: after every kind of change its frame equals a full render,
// it repaints nothing when nothing changed and little when little changed, and it says when an
// animation needs the next frame.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/renderer.h"
#include "platform/ui/retained_renderer.h"
#include "platform/ui/spring_animation.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// 40 × 40 pixels in 8-pixel squares alternating b and a, at scale 2, so 20 × 20 points.
std::shared_ptr<Image> checker(uint32_t a, uint32_t b) {
  std::vector<uint32_t> pixels(40 * 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) pixels[static_cast<size_t>(y * 40 + x)] = ((x / 8 + y / 8) % 2) ? a : b;
  }
  return std::make_shared<Image>(40, 40, 2, std::move(pixels));
}

// Draws a colour kept outside the view: only setNeedsDisplay tells the renderer it changed.
class OutsideStateView : public View {
 public:
  using View::View;
  // Must point at a live colour before the view is drawn; drawContent reads it on every draw.
  Color* colour = nullptr;
  void drawContent(Canvas& canvas) override { canvas.fillRoundedRect(bounds(), 0, *colour); }
};

// A screen with one of each kind of thing a view tree draws.
struct Scene {
  Window window{{375, 667}};
  View& root = *window.rootView();
  std::shared_ptr<Label> label = View::make<Label>(Rect{20, 30, 200, 30});
  std::shared_ptr<Button> button = View::make<Button>(Rect{20, 80, 140, 50});
  std::shared_ptr<View> container = View::make<View>(Rect{20, 150, 150, 100});
  // A child of the container at (100, 60), 120 × 80, it reaches past the container's right and
  // bottom edges (220 > 150, 140 > 100) until the container clips.
  std::shared_ptr<View> overflow = View::make<View>(Rect{100, 60, 120, 80});  // reaches past the container
  std::shared_ptr<ImageView> picture = View::make<ImageView>(checker(0xff3080c0u, 0xffe0e0e0u), Rect{200, 150, 80, 80});
  std::shared_ptr<View> shapeHost = View::make<View>(Rect{200, 300, 60, 60});
  std::shared_ptr<ShapeLayer> shape = std::make_shared<ShapeLayer>();
  std::shared_ptr<View> under = View::make<View>(Rect{20, 400, 100, 100});
  // under and over overlap from (60, 440) to (120, 500), so reordering, alpha and hiding change
  // visible pixels.
  std::shared_ptr<View> over = View::make<View>(Rect{60, 440, 100, 100});
  Color outsideColour = Color::rgb(0, 160, 0);
  std::shared_ptr<OutsideStateView> outside = View::make<OutsideStateView>(Rect{250, 450, 60, 40});

  Scene() {
    root.backgroundColor = Color::rgb(240, 240, 230);
    label->text = "00:07 / 01:25";
    label->textColor = Color::black();
    button->setTitle("Cut", kControlStateNormal);
    // A second title makes disabling the button change its text.
    button->setTitle("Disabled", kControlStateDisabled);
    button->setTitleColor(Color::white(), kControlStateNormal);
    button->backgroundColor = Color::rgb(0, 0, 200);
    button->cornerRadius = 12;
    button->clipsToBounds = true;
    container->backgroundColor = Color::rgb(200, 120, 0, 0.8);
    container->borderWidth = 2;
    container->borderColor = Color::black();
    overflow->backgroundColor = Color::rgb(120, 0, 120);
    shape->path.moveTo({5, 55});
    shape->path.lineTo({30, 5});
    shape->path.lineTo({55, 55});
    shape->strokeColor = Color::rgb(200, 0, 0);
    shape->fillColor = Color::clear();
    shape->lineWidth = 6;
    shapeHost->layer().addSublayer(shape);
    under->backgroundColor = Color::rgb(0, 100, 200);
    over->backgroundColor = Color::rgb(200, 200, 0);
    outside->colour = &outsideColour;
    for (const auto& view :
         std::vector<std::shared_ptr<View>>{label, button, container, picture, shapeHost, under, over, outside}) {
      root.addSubview(view);
    }
    // overflow is added to the container, not to the root, so moving or clipping the container
    // affects it.
    container->addSubview(overflow);
  }
};

class RetainedRendererTest : public ::testing::Test {
 protected:
  void SetUp() override { ManualClock::install(); }
  void TearDown() override {
    RunLoop::main().runUntilIdle();
    ManualClock::uninstall();
  }

  // Returns the boxes the renderer repainted for the current virtual time; empty means nothing was
  // repainted.
  std::vector<PixelBox> update() { return renderer.update(scene.root, Clock::monotonicSeconds()); }

  // How many pixels of the retained frame differ from a full render of the same moment.
  size_t differingPixels() {
    // A full render at the same size and scale as the retained renderer, so the two pixel arrays
    // line up index by index.
    auto full = Renderer::render(scene.root, {375, 667}, 2);
    auto kept = renderer.frame();
    size_t differing = 0;
    for (size_t i = 0; i < full.pixels.size(); ++i) differing += full.pixels[i] != kept.pixels[i];
    return differing;
  }

  Scene scene;
  RetainedRenderer renderer{{375, 667}, 2};
};

}  // namespace

TEST_F(RetainedRendererTest, EveryKindOfChangeRepaintsExactlyWhatAFullRenderShows) {
  struct Step {
    const char* change;
    std::function<void(Scene&)> apply;
    bool repaints;
  };
  const Step steps[] = {
      {"nothing", [](Scene&) {}, false},
      {"label text, written directly", [](Scene& s) { s.label->text = "00:08 / 01:25"; }, true},
      {"background colour", [](Scene& s) { s.button->backgroundColor = Color::rgb(0, 150, 0); }, true},
      {"button disabled: another title", [](Scene& s) { s.button->setEnabled(false); }, true},
      {"view moved",
       [](Scene& s) {
         s.button->setFrame({40, 90, 140, 50});
       },
       true},
      {"parent clips its overflowing child", [](Scene& s) { s.container->clipsToBounds = true; }, true},
      {"parent's corner radius changes the clip", [](Scene& s) { s.container->cornerRadius = 30; }, true},
      {"parent moved: the child moves with it",
       [](Scene& s) {
         s.container->setFrame({30, 170, 150, 100});
       },
       true},
      {"alpha", [](Scene& s) { s.over->alpha = 0.5; }, true},
      {"model scale",
       [](Scene& s) {
         s.picture->scale = {0.5, 0.75};
       },
       true},
      {"image replaced", [](Scene& s) { s.picture->image = checker(0xff00ff00u, 0xff000000u); }, true},
      {"stroke end", [](Scene& s) { s.shape->strokeEnd = 0.4; }, true},
      {"line cap", [](Scene& s) { s.shape->lineCap = LineCap::Round; }, true},
      {"path grown in place",
       [](Scene& s) {
         s.shape->path.lineTo({5, 55});
       },
       true},
      {"overlapping views reordered", [](Scene& s) { s.root.bringSubviewToFront(s.under); }, true},
      {"view hidden", [](Scene& s) { s.over->hidden = true; }, true},
      {"view shown again", [](Scene& s) { s.over->hidden = false; }, true},
      {"view removed", [](Scene& s) { s.under->removeFromSuperview(); }, true},
      {"new view where the removed one was",
       [](Scene& s) {
         // The replacement has the same frame as the removed view but another colour, so the
         // renderer must not reuse what it kept for that spot.
         s.under = View::make<View>(Rect{20, 400, 100, 100});
         s.under->backgroundColor = Color::rgb(10, 200, 10);
         s.root.addSubview(s.under);
       },
       true},
      {"state kept outside, with setNeedsDisplay",
       [](Scene& s) {
         s.outsideColour = Color::rgb(200, 0, 200);
         // Only this call tells the renderer that the colour read by drawContent has changed.
         s.outside->setNeedsDisplay();
       },
       true},
      {"nothing again", [](Scene&) {}, false},
  };
  // The first update paints the whole frame, which must already match a full render.
  update();
  ASSERT_EQ(differingPixels(), 0u) << "the first frame";
  for (const auto& step : steps) {
    step.apply(scene);
    // The steps apply one after another to the same scene, so each change builds on the ones
    // before it; for example, showing the view again undoes the previous step.
    auto damage = update();
    EXPECT_EQ(!damage.empty(), step.repaints) << step.change;
    EXPECT_EQ(differingPixels(), 0u) << step.change;
  }
}

TEST_F(RetainedRendererTest, NewTextRepaintsOnlyAroundTheLabel) {
  update();
  scene.label->text = "00:59 / 01:25";
  auto damage = update();
  ASSERT_FALSE(damage.empty());
  // The label's frame in pixels (scale 2), with a few pixels for antialiasing.
  PixelBox around{2 * 20 - 4, 2 * 30 - 4, 2 * 220 + 4, 2 * 60 + 4};
  // A box lies inside the allowed area exactly when intersecting it with that area leaves it
  // unchanged.
  for (const auto& box : damage) EXPECT_EQ(box.intersected(around), box);
}

TEST_F(RetainedRendererTest, ALayerAnimationAsksForEveryFrameUntilItEnds) {
  update();
  // With nothing animating, the renderer asks for no next frame.
  EXPECT_FALSE(renderer.nextChange());
  auto animation = std::make_shared<BasicAnimation>("strokeEnd");
  animation->fromValue = 0.0;
  animation->toValue = 1.0;
  animation->duration = 0.5;
  scene.shape->addAnimation(animation);
  // Five frames at 0.1 s steps cover 0 to 0.4 s of the 0.5 s animation; each one repaints and asks
  // for the frame 1/60 s later.
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_FALSE(update().empty());
    EXPECT_EQ(differingPixels(), 0u) << "frame " << frame;
    ASSERT_TRUE(renderer.nextChange());
    EXPECT_DOUBLE_EQ(*renderer.nextChange(), Clock::monotonicSeconds() + 1.0 / 60);
    ManualClock::advance(0.1);
  }
  // The sixth step reaches 0.6 s, past the end; the animation is removed and the model's stroke
  // end shows again.
  ManualClock::advance(0.1);  // past the end: the model shows again
  EXPECT_FALSE(update().empty());
  EXPECT_EQ(differingPixels(), 0u);
  EXPECT_FALSE(renderer.nextChange());
}

TEST_F(RetainedRendererTest, ASpringIsRedrawnOnlyOnceItHasMovedVisiblyAndEndsExact) {
  update();
  auto spring = std::make_shared<SpringAnimation>();
  // On the 140-point button that is at most 1.4 points, 2.8 pixels at scale 2.
  spring->toValue = {1.01, 1.01};  // the breathing button's swell: a few pixels at most
  spring->springSpeed = 0;
  spring->springBounciness = 60;
  scene.button->addSpringAnimation(spring, "scaleXY");
  int steps = 0, repaints = 0;
  // Steps in 1/60 s frames while the spring runs; the renderer must always ask for a next change
  // later than now and at most 0.25 s ahead.
  while (scene.button->hasRunningSpring(Clock::monotonicSeconds())) {
    repaints += !update().empty();
    ++steps;
    double now = Clock::monotonicSeconds();
    ASSERT_TRUE(renderer.nextChange());
    EXPECT_GT(*renderer.nextChange(), now);
    EXPECT_LE(*renderer.nextChange(), now + 0.25 + 1e-9);
    ManualClock::advance(1.0 / 60);
  }
  EXPECT_GT(repaints, 2);
  // Most frames show no visible change, so fewer than half of them repaint, but the spring must
  // still be drawn more than twice.
  EXPECT_LT(repaints, steps / 2);
  EXPECT_FALSE(update().empty());  // settled: drawn at its final scale
  EXPECT_EQ(differingPixels(), 0u);
  EXPECT_FALSE(renderer.nextChange());
}
