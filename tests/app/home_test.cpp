// Start-up and the home screen: the window and navigation, the layout, picking a movie from the
// videos folder, and the mail form handed to the desktop's mail program.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app_delegate.h"
#include "app/localized.h"
#include "app/video_controller.h"
#include "platform/device/device.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/media/image_picker.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/headless_screen.h"
#include "platform/ui/spring_animation.h"
#include "tests/app/app_test_support.h"
#include "tests/support/movie_fixtures.h"

using namespace platform;
using app_testing::runUntil;
namespace fs = std::filesystem;

namespace {

// Each test gets a freshly launched delegate whose window is shown on a headless screen, so no
// presented controller, editor or navigation state carries over from one test to the next.
class HomeTest : public ::testing::Test {
 protected:
  // The ASSERT ends the test if launch fails with an empty options object. The screen is built
  // only afterwards, because it wraps the window that launch creates.
  void SetUp() override {
    ASSERT_TRUE(delegate.didFinishLaunchingWithOptions(Value::object()));
    screen = std::make_unique<HeadlessScreen>(*delegate.window, 1);
    // Frames are settled here, so the frame checks and the first tap see the final layout.
    screen->window().layoutIfNeeded();
  }
  // press taps a view's centre. The midpoint of its bounds is converted to window coordinates
  // (nullptr as target), so the tap hits it wherever it sits: the 100 x 44 contact button at (0,
  // 607) is tapped at (50, 629).
  void press(const std::shared_ptr<View>& view) {
    screen->tap(view->convertPoint({view->bounds().width() / 2, view->bounds().height() / 2}, nullptr));
  }
  // A mail program that notes the link it gets, says `says` and ends with `status`.
  std::string mailProgram(int status, const std::string& says = "") {
    // The script sits beside the videos folder. It writes its first argument, the link it is
    // handed, to mailLink() and echoes `says` on standard output. owner_all makes it executable,
    // so it can be named as the mail handler.
    fs::path script = fs::path(environment.videos()).parent_path() / "mail-program";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << mailLink().string() << "\"\necho '" << says
                          << "'\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  // mailProgram's script writes this path and the mail tests read it back, so both must agree on
  // it.
  fs::path mailLink() const { return fs::path(environment.videos()).parent_path() / "mail-link"; }

  // Members are built in declaration order, so the test environment exists before the delegate
  // launches in it and outlives the delegate on destruction.
  app_testing::AppEnvironment environment;
  AppDelegate delegate;
  std::unique_ptr<HeadlessScreen> screen;
};

}  // namespace

TEST_F(HomeTest, LaunchBuildsTheHomeScreenInANavigationController) {
  EXPECT_EQ(Window::keyWindow(), delegate.window.get());
  ASSERT_NE(delegate.navigationController(), nullptr);
  auto home = delegate.homeScreen();
  ASSERT_TRUE(home);
  EXPECT_TRUE(delegate.navigationController()->navigationBarHidden);
  EXPECT_EQ(home->preferredStatusBarStyle(), 1);

  struct Case {
    const char* name;
    std::shared_ptr<View> view;
    Rect frame;
  } cases[] = {
      {"title", home->titleLabel(), {35, 60, 255, 40}},
      {"subtitle", home->subTitleLabel(), {35, 90, 255, 40}},
      {"picker", home->pickerButton(), {20, 313.5, 335, 80}},
      {"contact", home->contactButton(), {0, 607, 100, 44}},
  };
  // The case name is streamed with each failure, so a wrong frame says which view it was.
  for (const auto& c : cases) EXPECT_EQ(c.view->frame(), c.frame) << c.name;
  auto& subviews = home->view()->subviews();
  // The home view must hold exactly four subviews. Only the first and last positions are checked
  // for order.
  ASSERT_EQ(subviews.size(), 4u);
  EXPECT_EQ(subviews[0], home->titleLabel());
  EXPECT_EQ(subviews[3], home->contactButton());
  EXPECT_EQ(home->titleLabel()->text, "Snipreel");
  EXPECT_EQ(home->pickerButton()->currentTitle(), localized("PickVideo"));

  // The picker button carries a spring under the key "scaleXY" that grows it to 1.01 and back,
  // repeating without end.
  auto spring = home->pickerButton()->springAnimationForKey("scaleXY");
  ASSERT_TRUE(spring);
  EXPECT_EQ(spring->toValue, Size(1.01, 1.01));
  EXPECT_TRUE(spring->autoreverses);
  EXPECT_TRUE(spring->repeatForever);
}

// Each language's table is read from the bundle directory. A missing file reads as an empty text,
// so the assertion below reports it instead of an exception.
TEST_F(HomeTest, EveryCaptionHasATextInBothLanguages) {
  for (const char* language : {"en", "de"}) {
    auto table = parseJson(
        readWholeFile(fs::path(SNIPREEL_BUNDLE_DIR) / "strings" / language / "Localizable.json").value_or(""));
    ASSERT_TRUE(table && table->is_object()) << language;
    for (const char* key : {"Snipreel", "CutSubTitle", "PickVideo", "ContactUs", "Close", "SplitOnce", "SaveVideos",
                            "Saving", "Saved", "OK"}) {
      // Every listed key must map to a non-empty string, and the language and key are named on
      // failure.
      EXPECT_FALSE(stringAt(*table, key).value_or("").empty()) << language << " " << key;
    }
    Bundle::setPreferredLanguages({language});
    // After the switch, localized() reads that language's table. Formatting "SaveVideos" with 7
    // must keep the 7, so each translation needs a place for the count.
    EXPECT_NE(formatInteger(localized("SaveVideos"), 7).find('7'), std::string::npos) << language;
  }
  // German is set last, so the final check reads the German table regardless of the loop's order.
  Bundle::setPreferredLanguages({"de"});
  EXPECT_EQ(localized("Saved"), "Gesichert");
}

TEST_F(HomeTest, PickingAMovieOpensTheEditorOnIt) {
  // The test is skipped, not failed, when the fixture movies could not be made.
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  // The videos folder is created first, because the copy needs an existing parent directory.
  fs::create_directories(environment.videos());
  fs::copy_file(media_testing::movies()->h264, fs::path(environment.videos()) / "holiday.mp4");
  auto home = delegate.homeScreen();
  press(home->pickerButton());
  auto picker = std::dynamic_pointer_cast<ImagePickerController>(home->presentedViewController());
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->sourceType, ImagePickerSourceType::PhotoLibrary);
  EXPECT_EQ(picker->mediaTypes, std::vector<std::string>{kMediaTypeMovie});
  ASSERT_EQ(picker->movies().size(), 1u);
  EXPECT_EQ(picker->movies()[0].filename(), "holiday.mp4");
  // Its thumbnail arrives from a background queue.
  EXPECT_TRUE(runUntil([&] { return picker->cellButton(0)->subviews().size() == 2; }));

  // Choosing the only cell dismisses the picker and opens the editor on the copied file's full
  // path.
  press(picker->cellButton(0));
  EXPECT_EQ(home->presentedViewController(), nullptr);
  auto editor = delegate.editor();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->url, (fs::path(environment.videos()) / "holiday.mp4").string());
  EXPECT_EQ(editor->timeLength(), 3);
}

TEST_F(HomeTest, CancellingThePickerLeavesTheHomeScreen) {
  auto home = delegate.homeScreen();
  press(home->pickerButton());
  auto picker = std::dynamic_pointer_cast<ImagePickerController>(home->presentedViewController());
  ASSERT_TRUE(picker);
  EXPECT_TRUE(picker->movies().empty());
  press(picker->cancelButton());
  EXPECT_EQ(home->presentedViewController(), nullptr);
  EXPECT_EQ(delegate.editor(), nullptr);
}

TEST_F(HomeTest, OpeningAFileReplacesTheEditorShown) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  // A path that does not exist fails at once. The valid opens below then prove a second open swaps
  // editors.
  EXPECT_FALSE(delegate.openURL("/nonexistent/movie.mp4"));
  ASSERT_TRUE(delegate.openURL(media_testing::movies()->h264.string()));
  auto first = delegate.editor();
  ASSERT_TRUE(delegate.openURL(media_testing::movies()->longer.string()));
  EXPECT_NE(delegate.editor(), first);
  // The stack holds the home screen plus one editor, so a new file replaces the editor instead of
  // stacking on it.
  EXPECT_EQ(delegate.navigationController()->viewControllers().size(), 2u);
  EXPECT_EQ(first->player(), nullptr);  // the one it replaced let go of its player
}

// A file that is not a movie (or not there), or a movie that cannot be cut, gets an alert naming
// it and the reason as soon as it is opened, and the home screen stays (the editor that was open
// goes); return dismisses the alert.
TEST_F(HomeTest, AFileThatCannotBeOpenedOrCutShowsAnAlertNamingIt) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  const auto& m = *media_testing::movies();
  auto home = delegate.homeScreen();
  struct Case {
    std::string file;
    std::string title;
    std::string message;
  } cases[] = {
      {m.notAMovie.string(), "This file cannot be opened",
       "\u201ctext.mov\u201d\nit is not a movie (its format is unknown)"},
      {"/nonexistent/movie.mp4", "This file cannot be opened", "\u201cmovie.mp4\u201d\nthe file does not exist"},
      {m.audioOnly.string(), "This movie cannot be cut",
       "\u201caudio.m4a\u201d\nThis file holds sound only: Snipreel cuts movies, which have pictures."},
      {m.vp8Vorbis.string(), "This movie cannot be cut",
       "\u201cvp8vorbis.webm\u201d\nThis movie cannot be cut without re-encoding: its video codec vp8 and its sound "
       "codec "
       "vorbis cannot be copied into a QuickTime movie or an MP4 file"},
  };
  for (const auto& c : cases) {
    if (c.file.empty()) continue;  // no encoder for it here
    // Each case first opens a good movie, so the test can see that the failed open also removes
    // the editor already shown.
    ASSERT_TRUE(delegate.openURL(m.h264.string()));
    ASSERT_TRUE(delegate.editor());
    EXPECT_FALSE(delegate.openURL(c.file)) << c.file;
    EXPECT_EQ(delegate.editor(), nullptr) << c.file;  // back on the home screen
    EXPECT_EQ(delegate.navigationController()->viewControllers().size(), 1u);
    auto alert = std::dynamic_pointer_cast<AlertController>(home->presentedViewController());
    ASSERT_TRUE(alert) << c.file;
    EXPECT_EQ(alert->title(), c.title);
    EXPECT_EQ(alert->message(), c.message);
    ASSERT_EQ(alert->actions().size(), 1u);
    // The alert has a single action, and the return key triggers it and dismisses the alert.
    delegate.keyPressed({"return", false});
    EXPECT_EQ(home->presentedViewController(), nullptr) << c.file;
  }
}

TEST_F(HomeTest, ContactUsHandsAMailToTheMailProgram) {
  auto home = delegate.homeScreen();
  {
    // No mail program: an alert says so and gives the address; the log has the line too.
    testing_support::ScopedEnv none("PATH", "/nonexistent");  // no xdg-mime, no mail program
    // The capture is scoped to the block, so only lines logged by this tap are searched.
    LogCapture log;
    press(home->contactButton());
    EXPECT_TRUE(log.contains("请先设置登录邮箱号"));
    auto alert = std::dynamic_pointer_cast<AlertController>(home->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "No mail program");
    EXPECT_EQ(alert->message(),
              "This desktop has no mail program set up. Write to us at:\n" + ::ViewController::supportAddress());
    // Dismissing the alert first lets the cases below find the composer as the presented
    // controller.
    delegate.keyPressed({"return", false});
    EXPECT_EQ(home->presentedViewController(), nullptr);
  }
  // A mail is said to be saved or sent only when the mail program says so.
  struct Case {
    // A bare exit 0 is only "handed", and exit 3 is an error. "saved" or "sent" on standard output
    // is what upgrades the logged outcome.
    int status;
    const char* says;  // on its standard output
    const char* logged;
    // Each case also names a line that must be absent, so an exit 0 is never reported as saved or
    // sent without the program saying so.
    const char* notLogged;
  } cases[] = {{0, "", "Mail handed to the mail program...", "Mail saved..."},
               {0, "saved", "Mail saved...", "Mail handed"},
               {0, "sent", "Mail sent...", "Mail saved..."},
               {3, "", "Mail send errored: the mail program", "Mail saved..."}};
  for (const auto& c : cases) {
    // The handler variable is reset as each iteration ends. Each case writes a new script over the
    // same file and link path.
    testing_support::ScopedEnv handler("PLATFORM_MAIL_HANDLER", mailProgram(c.status, c.says));
    LogCapture log;
    press(home->contactButton());
    auto composer = std::dynamic_pointer_cast<MailComposeViewController>(home->presentedViewController());
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->subject(), "Snipreel(1.0)");
    EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{::ViewController::supportAddress()});
    EXPECT_EQ(composer->modalPresentationStyle, 0);  // a phone-sized screen
    // The composer goes away only once the mail program has finished, so the loop waits for that
    // before reading the log and the link.
    ASSERT_TRUE(runUntil([&] { return home->presentedViewController() == nullptr; })) << c.logged;
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    EXPECT_FALSE(log.contains(c.notLogged)) << c.logged;
    std::string text = readWholeFile(mailLink()).value_or("");
    // The link carries the address and a percent-encoded subject: "Snipreel(1.0)" becomes
    // "Snipreel%281.0%29".
    EXPECT_EQ(text, "mailto:" + ::ViewController::supportAddress() + "?subject=Snipreel%281.0%29");
  }
}

TEST_F(HomeTest, OnATabletTheMailFormIsAFormSheet) {
  testing_support::ScopedEnv handler("PLATFORM_MAIL_HANDLER", mailProgram(0));
  auto before = Device::mainScreen();
  auto tablet = before;
  // The copied main screen differs only in its idiom, so presentation style 2 below follows from
  // the idiom alone.
  tablet.idiom = 1;
  Device::setMainScreen(tablet);
  auto home = delegate.homeScreen();
  press(home->contactButton());
  auto composer = std::dynamic_pointer_cast<MailComposeViewController>(home->presentedViewController());
  ASSERT_TRUE(composer);
  EXPECT_EQ(composer->modalPresentationStyle, 2);
  // This waits for the mail program to finish and the form to close before the original screen is
  // put back.
  runUntil([&] { return home->presentedViewController() == nullptr; });
  Device::setMainScreen(before);
}
