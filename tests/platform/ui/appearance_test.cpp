// View-controller appearance: which controller appears and disappears as a window shows its root,
// a navigation stack pushes and pops, and controllers are presented and dismissed; the observer
// sees each change before the controller's own method, under the class name the runtime reports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/alert_controller.h"
#include "platform/ui/appearance_observer.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace {

// The log is shared by the observer and each Screen, and SetUp clears it.
std::vector<std::string> g_log;

// Each screen writes its own appearance into the log, after the observer's line.
class Screen : public platform::ViewController {
 public:
  explicit Screen(std::string name) : name_(std::move(name)) {}
  // The observer reports this name, so each screen shows up under its own name in the log.
  std::string className() const override { return name_; }
  void viewDidAppear(bool) override { g_log.push_back("own +" + name_); }
  void viewDidDisappear(bool) override { g_log.push_back("own -" + name_); }

 private:
  std::string name_;
};

class Appearance : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    // Logs "+" or "-" followed by the name; the third argument is ignored.
    platform::setAppearanceObserver(
        [](const std::string& name, bool appeared, bool) { g_log.push_back((appeared ? "+" : "-") + name); });
  }
  void TearDown() override { platform::setAppearanceObserver(nullptr); }
  // Returns the log and empties it, so each check sees only what happened since the last call.
  std::vector<std::string> taken() { return std::exchange(g_log, {}); }
};

using Log = std::vector<std::string>;

}  // namespace

TEST_F(Appearance, FollowsTheWindowAndTheNavigationStack) {
  platform::Window window;
  auto home = std::make_shared<Screen>("Home");
  auto navigation = std::make_shared<platform::NavigationController>(home);
  window.setRootViewController(navigation);
  EXPECT_TRUE(taken().empty()) << "nothing is on screen before the window is shown";

  window.makeKeyAndVisible();
  // The container appears before its top screen, and the observer's line comes before the screen's
  // own.
  EXPECT_EQ(taken(), (Log{"+UINavigationController", "+Home", "own +Home"}));

  auto editor = std::make_shared<Screen>("Editor");
  navigation->pushViewController(editor, false);
  EXPECT_EQ(taken(), (Log{"-Home", "own -Home", "+Editor", "own +Editor"}));
  EXPECT_FALSE(home->isOnScreen());

  navigation->popViewController(false);
  EXPECT_EQ(taken(), (Log{"-Editor", "own -Editor", "+Home", "own +Home"}));
  // Popping the root is refused: nullptr comes back and nothing changes.
  EXPECT_EQ(navigation->popViewController(false), nullptr);
  EXPECT_TRUE(taken().empty()) << "the root cannot be popped";

  window.setRootViewController(std::make_shared<Screen>("Other"));
  // Replacing the root takes the old root and its top screen off screen before the new root
  // appears.
  EXPECT_EQ(taken(), (Log{"-UINavigationController", "-Home", "own -Home", "+Other", "own +Other"}));
}

TEST_F(Appearance, PresentedControllersComeAndGo) {
  platform::Window window;
  auto home = std::make_shared<Screen>("Home");
  window.setRootViewController(home);
  window.makeKeyAndVisible();
  // Discards the lines logged while the window was being shown.
  taken();

  auto sheet = std::make_shared<Screen>("Sheet");
  home->presentViewController(sheet, false);
  auto alert =
      std::make_shared<platform::AlertController>(std::nullopt, "hello", platform::AlertControllerStyle::Alert);
  sheet->presentViewController(alert, false);
  // The alert has no own line because only Screen writes one.
  EXPECT_EQ(taken(), (Log{"+Sheet", "own +Sheet", "+UIAlertController"}));

  // Dismissing the sheet takes what it presented with it.
  home->dismissViewController(false);
  EXPECT_EQ(taken(), (Log{"-UIAlertController", "-Sheet", "own -Sheet"}));
  EXPECT_EQ(sheet->presentedViewController(), nullptr);
}

TEST_F(Appearance, NothingAppearsOffScreen) {
  auto home = std::make_shared<Screen>("Home");
  auto navigation = std::make_shared<platform::NavigationController>(home);
  navigation->pushViewController(std::make_shared<Screen>("Editor"), false);
  home->presentViewController(std::make_shared<Screen>("Sheet"), false);
  // Without a window nothing is on screen, so pushes and presentations log nothing.
  EXPECT_TRUE(taken().empty());
}

TEST(ViewControllerClassName, IsTheTypeNameWithTheSystemPrefixForThePlatformsOwn) {
  struct Settings : platform::ViewController {};
  EXPECT_EQ(platform::ViewController().className(), "UIViewController");
  EXPECT_EQ(platform::NavigationController(nullptr).className(), "UINavigationController");
  EXPECT_EQ(platform::AlertController(std::nullopt, "", platform::AlertControllerStyle::Alert).className(),
            "UIAlertController");
  // A type of the program's own reports its plain type name, with no prefix.
  EXPECT_EQ(Settings().className(), "Settings");
}
