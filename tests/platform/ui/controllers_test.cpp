// View controllers over a headless screen: navigation, alerts and the progress overlay.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/controls.h"
#include "platform/ui/headless_screen.h"
#include "platform/ui/progress_hud.h"
#include "platform/ui/view_controller.h"

using namespace platform;

namespace {

// The view gets a background colour and a button at (100, 300, 100, 50) that counts
// touch-up-inside presses, all created when the view loads.
class ScreenController : public ViewController {
 public:
  explicit ScreenController(Color color) : color_(color) {}
  void viewDidLoad() override {
    view()->backgroundColor = color_;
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
  // The home screen sits under a navigation controller that is the window's root, already shown.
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
  // (150, 325) lies inside the button's frame, so this press reaches the home screen's button.
  screen.tap({150, 325});
  EXPECT_EQ(home->pressed, 1);
  auto editor = std::make_shared<ScreenController>(Color::rgb(0, 255, 0));
  navigation->pushViewController(editor, true);
  EXPECT_EQ(editor->navigationController(), navigation.get());
  EXPECT_EQ(screen.render().pixel(10, 10), 0xff00ff00u);
  // The pushed screen has its button in the same place; the tap reaches only the top screen's
  // button.
  screen.tap({150, 325});
  EXPECT_EQ(editor->pressed, 1);
  EXPECT_EQ(home->pressed, 1);
  navigation->popViewController(false);
  EXPECT_EQ(navigation->topViewController(), home);
  EXPECT_EQ(screen.render().pixel(10, 10), 0xff000000u);
  // Popping the root returns nothing and home stays on top.
  EXPECT_FALSE(navigation->popViewController(false));  // the root stays
}

TEST_F(ModalTest, AnAlertTakesEveryTouchUntilItsActionIsChosen) {
  int handled = 0;
  auto alert = std::make_shared<AlertController>(std::nullopt, "Saved", AlertControllerStyle::Alert);
  alert->addAction({"OK", AlertActionStyle::Default, [&](const AlertAction&) { ++handled; }});
  home->presentViewController(alert, true);
  screen.tap({150, 325});
  // While the alert is presented, taps outside it do not reach the screen below.
  EXPECT_EQ(home->pressed, 0);  // blocked by the alert
  auto ok = alert->actionButton(0);
  ASSERT_TRUE(ok);
  // The centre of the OK button is converted from its own bounds into the coordinates the screen's
  // tap takes.
  Point center = ok->convertPoint({ok->bounds().width() / 2, ok->bounds().height() / 2}, nullptr);
  screen.tap(center);
  EXPECT_EQ(handled, 1);
  // Choosing the action runs its handler and dismisses the alert.
  EXPECT_FALSE(home->presentedViewController());
  screen.tap({150, 325});
  EXPECT_EQ(home->pressed, 1);
}

TEST_F(ModalTest, TheProgressOverlayBlocksTouchesAndGoesAfterItsDelay) {
  ProgressHUD::setDefaultStyle(ProgressHUDStyle::Light);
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
  // The overlay takes the tap even though its mask is clear.
  EXPECT_EQ(home->pressed, 0);
  ProgressHUD::dismissWithDelay(0.5);
  // At 0.4 s of a 0.5 s delay the overlay is still there; after 0.6 s it is gone and taps reach
  // the button again.
  RunLoop::main().runFor(0.4);
  EXPECT_TRUE(ProgressHUD::isVisible());
  RunLoop::main().runFor(0.2);
  EXPECT_FALSE(ProgressHUD::isVisible());
  screen.tap({150, 325});
  EXPECT_EQ(home->pressed, 1);

  ProgressHUD::showWithStatus("again");
  ProgressHUD::dismissWithDelay(60);  // never longer than the maximum
  // The 60 s delay is limited to the 0.8 s maximum set above, so the overlay is gone after 0.81 s.
  RunLoop::main().runFor(0.81);
  EXPECT_FALSE(ProgressHUD::isVisible());
}
