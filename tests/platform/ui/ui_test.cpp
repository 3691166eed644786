/*
 * Drives the UI layer without a display and checks results through hit tests, counters,
 * presentation values and rendered pixels. SampleScreen gives a fixed tree whose callbacks count
 * presses and move a clamped handle. AnimationTest and ModalTest install ManualClock in SetUp and
 * drain the main run loop before uninstalling it in TearDown, so virtual time moves only when a
 * test advances the clock or runs the loop for a span. Rendered frames are at twice the point
 * size, so a point (x, y) is read at pixel (2x, 2y).
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/constraints.h"
#include "platform/ui/controls.h"
#include "platform/ui/display_window.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/headless_screen.h"
#include "platform/ui/progress_hud.h"
#include "platform/ui/spring_animation.h"
#include "tests/support/temp_dir.h"

using namespace platform;

namespace {

// A small sample screen: a button, a disabled button, and a strip whose handle follows pans and
// taps, clamped to the track (as the editor's strip does).
struct SampleScreen {
  HeadlessScreen screen;
  std::shared_ptr<Button> button = View::make<Button>(Rect{20, 20, 100, 40});
  std::shared_ptr<Button> disabled = View::make<Button>(Rect{140, 20, 100, 40});
  std::shared_ptr<View> strip = View::make<View>(Rect{0, 350, 375, 70});
  // In strip coordinates, y -4 and height 78 overhang the 70-high strip by 4 points on each side,
  // so the handle spans window y 346 to 424.
  std::shared_ptr<View> handle = View::make<View>(Rect{10, -4, 3, 78});
  int pressed = 0;
  int disabledPressed = 0;
  std::vector<GestureState> panStates;
  int taps = 0;

  SampleScreen() {
    auto& root = *screen.rootView();
    button->setTitle("Cut", kControlStateNormal);
    button->setTag(7);
    button->backgroundColor = Color::rgb(0, 0, 255);
    button->addTarget([this](Control&) { ++pressed; }, kControlEventTouchUpInside);
    disabled->addTarget([this](Control&) { ++disabledPressed; }, kControlEventTouchUpInside);
    disabled->setEnabled(false);
    root.addSubview(button);
    root.addSubview(disabled);
    root.addSubview(strip);
    strip->addSubview(handle);
    auto pan = std::make_shared<PanGestureRecognizer>();
    pan->addTarget([this](GestureRecognizer& g) {
      panStates.push_back(g.state());
      // Ended and any other state is recorded but leaves the handle where the last Began or
      // Changed put it.
      if (g.state() == GestureState::Began || g.state() == GestureState::Changed) moveHandle(g);
    });
    auto tap = std::make_shared<TapGestureRecognizer>();
    tap->addTarget([this](GestureRecognizer& g) {
      ++taps;
      moveHandle(g);
    });
    strip->addGestureRecognizer(pan);
    strip->addGestureRecognizer(tap);
  }

  void moveHandle(GestureRecognizer& g) {
    // The location is taken in strip coordinates, so with the strip at x 0 a touch at window x 200
    // gives 200, while -50 becomes 10 and 600 becomes 355.
    double x = std::clamp(g.locationInView(strip.get()).x, 10.0, 355.0);
    Rect frame = handle->frame();
    handle->setFrame({x, frame.y(), frame.width(), frame.height()});
  }
};

}  // namespace

TEST(ViewTree, HitTestingFollowsVisibilityInteractionAndOrder) {
  SampleScreen s;
  auto& root = *s.screen.rootView();
  EXPECT_EQ(root.hitTest({30, 30}), s.button);
  EXPECT_EQ(root.hitTest({200, 380}), s.strip);
  // Point (11, 360) lies in the handle's window span x 10..13 and y 346..424, so the deepest view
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
  EXPECT_EQ(root.hitTest({30, 30}), s.screen.rootView());
  EXPECT_EQ(root.viewWithTag(7), s.button);
  EXPECT_EQ(root.viewWithTag(99), nullptr);
  // Passing nullptr converts to window coordinates: handle origin (10, -4) plus the strip's (0,
  // 350) plus (1, 1) gives (11, 347).
  EXPECT_EQ(s.handle->convertPoint({1, 1}, nullptr), (Point{11, 347}));
}

TEST(ViewTree, TouchUpInsideOnlyForEnabledControlsReleasedInside) {
  SampleScreen s;
  s.screen.tap({30, 30});
  EXPECT_EQ(s.pressed, 1);
  // Point (150, 30) is inside the disabled button's frame at x 140..240, so only its counter could
  // change.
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
  // moveHandle maps 600 to 355 and -50 to 10; Ended never moves the handle, so four states for
  // five points with a final x of 10 require the move to -50 to arrive as Changed before the
  // Ended.
  s.screen.pan({{100, 380}, {102, 380}, {150, 380}, {600, 380}, {-50, 380}});
  EXPECT_EQ(s.panStates, (std::vector<GestureState>{GestureState::Began, GestureState::Changed, GestureState::Changed,
                                                    GestureState::Ended}));
  EXPECT_EQ(s.handle->frame().x(), 10);  // clamped at the left end
  s.screen.pan({{100, 380}, {120, 380}, {600, 380}});
  EXPECT_EQ(s.handle->frame().x(), 355);  // and at the right end
  EXPECT_EQ(s.taps, 0);
  s.screen.tap({200, 380});
  EXPECT_EQ(s.taps, 1);
  EXPECT_EQ(s.handle->frame().x(), 200);
}

namespace {
class CountingView : public View {
 public:
  using View::View;
  // Counts passes instead of laying out subviews, so the test sees exactly how often
  // layoutIfNeeded ran a pass.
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
  view->setFrame({5, 5, 20, 10});
  view->layoutIfNeeded();
  EXPECT_EQ(view->layouts, 3);
}

namespace {

class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ManualClock::install();
    shape = std::make_shared<ShapeLayer>();
    shape->path.moveTo({0, 0});
    shape->path.lineTo({10, 0});
  }
  void TearDown() override {
    // Draining the run loop while the manual clock is still installed lets pending animation
    // callbacks finish before real time returns.
    RunLoop::main().runUntilIdle();
    ManualClock::uninstall();
  }
  std::shared_ptr<BasicAnimation> strokeEnd(double from, double to, double duration) {
    auto animation = std::make_shared<BasicAnimation>("strokeEnd");
    animation->fromValue = from;
    animation->toValue = to;
    animation->duration = duration;
    return animation;
  }
  double shownStrokeEnd() { return shape->presentedStrokeEnd(Clock::monotonicSeconds()); }
  std::shared_ptr<ShapeLayer> shape;
};

class Recorder : public AnimationDelegate {
 public:
  void animationDidStart(BasicAnimation& a) override {
    events.push_back("start " + a.valueForKey("animationName").get<std::string>());
  }
  void animationDidStop(BasicAnimation& a, bool finished) override {
    events.push_back(std::string(finished ? "stop " : "cut ") + a.valueForKey("animationName").get<std::string>());
  }
  std::vector<std::string> events;
};

}  // namespace

TEST_F(AnimationTest, PresentationValuesAtChosenTimes) {
  auto animation = strokeEnd(0, 1, 0.5);
  // Together these keep the finished animation on the layer with its end value showing, which the
  // check after the extra second needs.
  animation->fillModeForwards = true;
  animation->removedOnCompletion = false;
  shape->strokeEnd = 0;
  shape->addAnimation(animation);
  EXPECT_DOUBLE_EQ(shownStrokeEnd(), 0);
  ManualClock::advance(0.25);
  EXPECT_DOUBLE_EQ(shownStrokeEnd(), 0.5);  // half-way through, linear pacing
  ManualClock::advance(1);
  EXPECT_DOUBLE_EQ(shownStrokeEnd(), 1);  // fill mode forwards keeps the end value
  EXPECT_DOUBLE_EQ(shape->strokeEnd, 0);  // the model is untouched

  auto plain = strokeEnd(1, 0.2, 0.5);  // removed on completion: the model shows again
  shape->addAnimation(plain);
  ManualClock::advance(0.25);
  // This is 0.25 s into a 0.5 s run from 1 to 0.2: 1 + (0.2 - 1) * 0.5 = 0.6, so the later
  // animation wins over the held one while it runs.
  EXPECT_DOUBLE_EQ(shownStrokeEnd(), 0.6);
  ManualClock::advance(0.5);
  EXPECT_DOUBLE_EQ(shownStrokeEnd(), 1);  // back to what the earlier held animation shows
}

TEST_F(AnimationTest, APathAnimationWithoutValuesRunsFromWhatWasShownToTheModel) {
  Path shown = shape->path;
  Path next;
  next.moveTo({0, 10});
  next.lineTo({20, 10});
  shape->path = next;
  auto animation = std::make_shared<BasicAnimation>("path");
  animation->duration = 0.15;
  // What was shown is the old model path (no animation yet): the layer records it when added.
  shape->path = shown;
  // Adding an animation under another key and then setting the new model path means nothing
  // animates path when before is captured.
  shape->addAnimation(std::make_shared<BasicAnimation>("strokeStart"));  // unrelated key
  shape->path = next;
  auto before = shape->presentationValue("path");
  shape->addAnimation(animation);
  // With no fromValue or toValue, addAnimation fills resolvedTo with the current model path and
  // resolvedFrom with the path presented just before.
  EXPECT_EQ(std::get<Path>(animation->resolvedTo), next);
  EXPECT_EQ(std::get<Path>(animation->resolvedFrom), std::get<Path>(*before));
  ManualClock::advance(0.075);
  Path middle = shape->presentedPath(Clock::monotonicSeconds());
  EXPECT_EQ(middle.elements()[1].point, (Point{20, 10}));  // from equals the new model here
}

TEST_F(AnimationTest, DelegateHearsStartAndStopInVirtualTime) {
  auto recorder = std::make_shared<Recorder>();
  auto animation = strokeEnd(0, 1, 0.5);
  animation->setValue("Triangle", "animationName");
  animation->delegate = recorder;
  shape->addAnimation(animation);
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start Triangle"}));
  // 0.49 s is just short of the 0.5 s duration, so only the start has been heard.
  RunLoop::main().runFor(0.49);
  EXPECT_EQ(recorder->events.size(), 1u);
  // The extra 0.02 s crosses 0.5 s; finished is true here, so the event reads stop rather than
  // cut.
  RunLoop::main().runFor(0.02);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start Triangle", "stop Triangle"}));
}

TEST(PathGeometry, ArcsTrimsAndBlends) {
  Path arc;
  arc.moveTo({32, 32});
  // Centre (20, 32), radius 12, angles 0 to pi: the start (32, 32) matches the moveTo point, and
  // the half circle is pi * 12, about 37.7 long.
  arc.addArc({20, 32}, 12, 0, M_PI, true);  // through the bottom point (20, 44)
  EXPECT_NEAR(arc.length(), M_PI * 12, 0.05);
  // lines[0] holds the flattened arc, and the loop accepts any point within 0.5 in x and 0.1 in y
  // of the bottom.
  auto lines = arc.flatten();
  bool passesBottom = false;
  for (auto p : lines[0]) passesBottom = passesBottom || (std::fabs(p.x - 20) < 0.5 && std::fabs(p.y - 44) < 0.1);
  EXPECT_TRUE(passesBottom);
  Path line;
  line.moveTo({0, 0});
  line.lineTo({10, 0});
  // Trimming 0.25..0.75 of the 10-long line keeps x 2.5 to 7.5 as one polyline; equal ends give
  // nothing.
  auto half = line.trimmed(0.25, 0.75);
  ASSERT_EQ(half.size(), 1u);
  EXPECT_EQ(half[0].front(), (Point{2.5, 0}));
  EXPECT_EQ(half[0].back(), (Point{7.5, 0}));
  EXPECT_TRUE(line.trimmed(0.5, 0.5).empty());
  Path other;
  other.moveTo({0, 10});
  other.lineTo({10, 10});
  // Both lines have the same element layout, so their points blend: y 0 and y 10 at 0.5 give y 5.
  EXPECT_EQ(Path::interpolate(line, other, 0.5).elements()[0].point, (Point{0, 5}));
  EXPECT_EQ(Path::interpolate(line, arc, 0.5), arc);  // different shapes jump to the target
}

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
  // 750 by 1334 pixels is the 375 by 667 point screen at scale 2.
  ASSERT_EQ(frame.width, 750);
  ASSERT_EQ(frame.height, 1334);
  // Point (25, 55) is inside the button at x 20..120, y 20..60; pixels read alpha, red, green,
  // blue from high byte to low, so 0xff0000ff is opaque rgb(0, 0, 255).
  EXPECT_EQ(frame.pixel(2 * 25, 2 * 55), 0xff0000ffu);    // the button's blue background
  EXPECT_EQ(frame.pixel(2 * 300, 2 * 150), 0xffff0000u);  // the red stroke
  EXPECT_EQ(frame.pixel(2 * 320, 2 * 150), 0xffffffffu);  // white window beyond it
  shape->strokeEnd = 0.4;
  // The line runs from y 100 to y 200, so strokeEnd 0.4 ends at y 140 and y 180 stays blank.
  EXPECT_EQ(s.screen.render().pixel(2 * 300, 2 * 180), 0xffffffffu);  // only the first 40 % is drawn

  auto png = s.screen.renderPng();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  // Decoding at scale 2 turns the 750 by 1334 pixel image back into 375 by 667 points.
  auto decoded = Image::fromPngData(png, 2);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), (Size{375, 667}));
  // The screenshot shown at a fifth of its size: its blue button lands at (4..24, 4..12) points.
  auto view = View::make<ImageView>(decoded, Rect{0, 0, 75, 133.4});
  s.screen.rootView()->addSubview(view);
  auto shown = s.screen.render();
  // Pixel (20, 16) is point (10, 8), inside the shrunken button; pixel (2, 2) is point (1, 1),
  // which shows the screenshot's white window.
  EXPECT_EQ(shown.pixel(2 * 10, 2 * 8), 0xff0000ffu);
  EXPECT_EQ(shown.pixel(2, 2), 0xffffffffu);
}

TEST(Rendering, MissingImagesAreLoggedAndDrawNothing) {
  LogCapture log;
  // named returns an empty result for an unknown name and logs that name, which LogCapture
  // collects while it is in scope.
  EXPECT_FALSE(Image::named("no-such-image"));
  EXPECT_TRUE(log.contains("no-such-image"));
  EXPECT_FALSE(Image::fromPngData({1, 2, 3}));
  HeadlessScreen screen;
  auto button = View::make<Button>(Rect{0, 0, 50, 50});
  button->setImage(Image::named("no-such-image"), kControlStateNormal);
  screen.rootView()->addSubview(button);
  // Pixel (50, 50) is point (25, 25), the middle of the button, which stays the white window
  // because the missing image draws nothing.
  EXPECT_EQ(screen.render().pixel(50, 50), 0xffffffffu);
}

namespace {

class ScreenController : public ViewController {
 public:
  explicit ScreenController(Color color) : color_(color) {}
  void viewDidLoad() override {
    view()->backgroundColor = color_;
    // The button spans x 100..200 and y 300..350, so the tests' tap at (150, 325) is its centre.
    button = View::make<Button>(Rect{100, 300, 100, 50});
    button->addTarget([this](Control&) { ++pressed; }, kControlEventTouchUpInside);
    view()->addSubview(button);
  }
  std::shared_ptr<Button> button;
  int pressed = 0;

 private:
  Color color_;
};

class ModalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ManualClock::install();
    home = std::make_shared<ScreenController>(Color::black());
    navigation = std::make_shared<NavigationController>(home);
    screen.window().setRootViewController(navigation);
    screen.window().makeKeyAndVisible();
  }
  void TearDown() override {
    RunLoop::main().runUntilIdle();
    ManualClock::uninstall();
  }
  HeadlessScreen screen;
  std::shared_ptr<ScreenController> home;
  std::shared_ptr<NavigationController> navigation;
};

}  // namespace

TEST_F(ModalTest, NavigationShowsTheTopScreen) {
  screen.tap({150, 325});
  EXPECT_EQ(home->pressed, 1);
  auto editor = std::make_shared<ScreenController>(Color::rgb(0, 255, 0));
  navigation->pushViewController(editor, true);
  EXPECT_EQ(editor->navigationController(), navigation.get());
  // Pixel (10, 10) is point (5, 5), away from the button, so it shows the top controller's
  // background: 0xff00ff00 is opaque green.
  EXPECT_EQ(screen.render().pixel(10, 10), 0xff00ff00u);
  // The same point now hits the pushed screen's button, which covers home's at the same frame.
  screen.tap({150, 325});
  EXPECT_EQ(editor->pressed, 1);
  EXPECT_EQ(home->pressed, 1);
  navigation->popViewController(false);
  EXPECT_EQ(navigation->topViewController(), home);
  EXPECT_EQ(screen.render().pixel(10, 10), 0xff000000u);
  EXPECT_FALSE(navigation->popViewController(false));  // the root stays
}

TEST_F(ModalTest, AnAlertTakesEveryTouchUntilItsActionIsChosen) {
  int handled = 0;
  auto alert = std::make_shared<AlertController>(std::nullopt, "Saved", AlertControllerStyle::Alert);
  alert->addAction({"OK", AlertActionStyle::Default, [&](const AlertAction&) { ++handled; }});
  home->presentViewController(alert, true);
  screen.tap({150, 325});
  EXPECT_EQ(home->pressed, 0);  // blocked by the alert
  auto ok = alert->actionButton(0);
  ASSERT_TRUE(ok);
  Point center = ok->convertPoint({ok->bounds().width() / 2, ok->bounds().height() / 2}, nullptr);
  screen.tap(center);
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(home->presentedViewController());
  screen.tap({150, 325});
  EXPECT_EQ(home->pressed, 1);
}

TEST_F(ModalTest, TheProgressOverlayBlocksTouchesAndGoesAfterItsDelay) {
  ProgressHUD::setDefaultStyle(ProgressHUDStyle::Light);
  // Even with the Clear mask the overlay takes touches meant for the views beneath it, as the tap
  // below checks.
  ProgressHUD::setDefaultMaskType(ProgressHUDMaskType::Clear);
  ProgressHUD::setMaximumDismissTimeInterval(0.8);
  ProgressHUD::setMinimumSize({120, 100});
  ProgressHUD::setCornerRadius(8);
  ProgressHUD::showWithStatus("Saving");
  ASSERT_TRUE(ProgressHUD::isVisible());
  EXPECT_EQ(ProgressHUD::status(), "Saving");
  EXPECT_GE(ProgressHUD::box()->frame().width(), 120);
  EXPECT_GE(ProgressHUD::box()->frame().height(), 100);
  EXPECT_EQ(ProgressHUD::box()->cornerRadius, 8);
  screen.tap({150, 325});
  EXPECT_EQ(home->pressed, 0);
  ProgressHUD::dismissWithDelay(0.5);
  // At 0.4 s into the 0.5 s delay the overlay is still up; 0.2 s more carries the clock past the
  // delay.
  RunLoop::main().runFor(0.4);
  EXPECT_TRUE(ProgressHUD::isVisible());
  RunLoop::main().runFor(0.2);
  EXPECT_FALSE(ProgressHUD::isVisible());
  screen.tap({150, 325});
  EXPECT_EQ(home->pressed, 1);

  ProgressHUD::showWithStatus("again");
  ProgressHUD::dismissWithDelay(60);  // never longer than the maximum
  // The 60 s request is capped at the 0.8 s maximum set above, so 0.81 s is enough.
  RunLoop::main().runFor(0.81);
  EXPECT_FALSE(ProgressHUD::isVisible());
}

TEST(SpringAnimation, TheBreathingButtonSwellsAndShrinksForEver) {
  ManualClock::install();
  auto button = View::make<Button>(Rect{0, 0, 100, 100});
  auto spring = std::make_shared<SpringAnimation>();
  spring->toValue = {1.01, 1.01};
  spring->springSpeed = 0;
  spring->springBounciness = 60;
  spring->autoreverses = true;
  spring->repeatForever = true;
  button->addSpringAnimation(spring, "scaleXY");
  EXPECT_EQ(button->springAnimationForKey("scaleXY"), spring);
  // legDuration is one swing from 1 to 1.01 or back, and sampling four legs at 0.01 s steps
  // catches both extremes of each.
  double start = Clock::monotonicSeconds(), leg = spring->legDuration();
  double highest = 0, lowest = 2;
  for (double t = 0; t < 4 * leg; t += 0.01) {
    double shown = button->presentationScale(start + t).width;
    highest = std::max(highest, shown);
    lowest = std::min(lowest, shown);
  }
  EXPECT_GT(highest, 1.009);  // reaches the swollen size (and overshoots a little)
  EXPECT_LT(highest, 1.02);
  EXPECT_LT(lowest, 1.001);  // and comes back, leg after leg
  EXPECT_NEAR(button->presentationScale(start + 2 * leg).width, 1.0, 1e-3);
  // 101 is odd, so this far out the button sits at the swollen end of a forward leg, which shows
  // the repeat keeps going.
  EXPECT_NEAR(button->presentationScale(start + 101 * leg).width, 1.01, 1e-3);  // still going
  EXPECT_EQ(button->scale, (Size{1, 1}));                                       // the model stays
  // Uninstalled by hand because this test has no fixture; every check above is an EXPECT, so this
  // line is always reached.
  ManualClock::uninstall();
}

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
  // video: close's bottom at 40 + 40 = 80, plus 15, gives y 95; slider: 95 + 200 + 40 = 335.
  EXPECT_EQ(video->frame(), (Rect{0, 95, 375, 200}));
  EXPECT_EQ(slider->frame(), (Rect{0, 335, 375, 70}));
  // Offsets of 30 and -30 give width 375 - 60 = 315; the extra 8 is the bottom margin beneath the
  // 30-point gap.
  EXPECT_EQ(save->frame(), (Rect{30, 667 - 8 - 30 - 50, 315, 50}));
  view->setFrame({0, 0, 320, 568});  // another screen size: the rules follow
  view->layoutIfNeeded();
  // At 320 by 568 the same rules give width 320 - 60 = 260 and y 568 - 88 = 480.
  EXPECT_EQ(save->frame(), (Rect{30, 568 - 8 - 30 - 50, 260, 50}));
  EXPECT_EQ(slider->frame().width(), 320);
}

TEST(RealWindowWithoutDisplay, SaysSoInOneLine) {
  testing_support::ScopedEnv display("DISPLAY", "");
  testing_support::ScopedEnv wayland("WAYLAND_DISPLAY", "");
  Window window({375, 667});
  std::string error;
  auto opened = DisplayWindow::open(window, "no display", &error);
  if (opened) GTEST_SKIP() << "a video driver without a display is available here";
  // rfind from position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(error.rfind("cannot open a window: ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}
