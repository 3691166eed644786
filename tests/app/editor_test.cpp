// The split editor driven through a headless screen: layout, buttons after cut and undo, the
// handle and the player, playback ticks, closing, keys, and saving real segments.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>

#include "app/app_delegate.h"
#include "app/split_view.h"
#include "app/video_controller.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/log.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/user_defaults.h"
#include "platform/media/photo_album.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/headless_screen.h"
#include "platform/ui/progress_hud.h"
#include "platform/ui/store_review.h"
#include "tests/app/app_test_support.h"
#include "tests/support/movie_fixtures.h"
#include "tests/support/program_run.h"

using namespace platform;
using app_testing::advance;
using app_testing::runUntil;
namespace fs = std::filesystem;

namespace {

// An editor that notes what the album held when the alert went up.
class ObservedEditor : public VideoController {
 public:
  void showAlert() override {
    albumClipsAtAlert = static_cast<int>(saveReport().albumPaths.size());
    ++alerts;
    VideoController::showAlert();
  }
  int albumClipsAtAlert = -1;
  int alerts = 0;
};

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
    delegate.didFinishLaunchingWithOptions(Value::object());
    screen = std::make_unique<HeadlessScreen>(*delegate.window, 1);
  }
  void TearDown() override {
    advance(1);  // overlays and morphs run out
  }

  std::shared_ptr<ObservedEditor> open(const fs::path& movie) {
    auto editor = std::make_shared<ObservedEditor>();
    editor->url = movie.string();
    delegate.navigationController()->pushViewController(editor, false);
    screen->window().layoutIfNeeded();
    return editor;
  }
  void press(const std::shared_ptr<View>& view) {
    auto center = view->convertPoint({view->bounds().width() / 2, view->bounds().height() / 2}, nullptr);
    screen->tap(center);
  }
  // Taps the strip at the time `seconds` of a movie `duration` long.
  void tapStripAt(VideoController& editor, double seconds, double duration) {
    auto& slider = *editor.slider();
    double x = 10 + seconds / duration * slider.bgView()->bounds().width();
    screen->tap(slider.convertPoint({x, 35}, nullptr));
  }
  bool saveAndWait(VideoController& editor) {
    press(editor.saveButton());
    bool done = runUntil([&] { return editor.saveReport().finished; }, 60);
    advance(0.6);  // the overlay's half-second fade
    return done;
  }
  // What the save left in the temporary folder (nothing, once the album has every clip).
  static std::vector<fs::path> temporaryFiles() {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(Sandbox::temporaryDirectory(), error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file()) files.push_back(it->path());
    }
    return files;
  }

  app_testing::AppEnvironment environment;
  AppDelegate delegate;
  std::unique_ptr<HeadlessScreen> screen;
};

}  // namespace

TEST_F(EditorTest, LaysOutTheScreenAt375PointsWide) {
  auto editor = open(media_testing::movies()->longer);
  struct Case {
    const char* name;
    std::shared_ptr<View> view;
    Rect frame;
  } cases[] = {
      {"close", editor->closeButton(), {10, 40, 100, 40}},  {"video", editor->videoLayer(), {0, 95, 375, 200}},
      {"play", editor->playButton(), {167.5, 80, 40, 40}},  {"time", editor->timeLabel(), {15, 260, 150, 25}},
      {"strip", editor->slider(), {0, 335, 375, 70}},       {"undo", editor->undoButton(), {87.5, 445, 80, 80}},
      {"cut", editor->splitButton(), {207.5, 445, 80, 80}}, {"save", editor->saveButton(), {30, 579, 315, 50}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.view->frame(), c.frame) << c.name;
  EXPECT_EQ(editor->timeLength(), 10);  // 10.6 s, truncated
  EXPECT_EQ(editor->timeLabel()->text, "00:00 / 00:10");
  EXPECT_EQ(editor->playerLayer()->frame(), Rect(0, 0, 375, 200));
  EXPECT_EQ(editor->preferredStatusBarStyle(), 1);
  EXPECT_TRUE(delegate.navigationController()->navigationBarHidden);
}

TEST_F(EditorTest, CutAndUndoEnableButtonsAndCountTheClips) {
  auto editor = open(media_testing::movies()->longer);
  auto& save = *editor->saveButton();
  auto& undo = *editor->undoButton();
  EXPECT_FALSE(save.isEnabled());
  EXPECT_FALSE(undo.isEnabled());
  EXPECT_EQ(save.currentTitle(), "Make a cut first");

  struct Step {
    const char* press;
    float at;  // where the handle stands for a cut
    bool enabled;
    const char* title;  // what the save button shows
    size_t points;
  } steps[] = {
      {"cut", 2, true, "Save 2 videos", 1},
      {"cut", 2, true, "Save 2 videos", 1},  // the same place again: not recorded
      {"cut", 5, true, "Save 3 videos", 2},
      {"undo", 0, true, "Save 2 videos", 1},  // undo counts again
      {"undo", 0, false, "Make a cut first", 0},
      {"cut", 4, true, "Save 2 videos", 1},
  };
  for (const auto& step : steps) {
    bool cut = std::string(step.press) == "cut";
    if (cut) editor->slider()->setCurrentTime(step.at);
    press(cut ? editor->splitButton() : editor->undoButton());
    EXPECT_EQ(save.isEnabled(), step.enabled) << step.press << " " << step.at;
    EXPECT_EQ(undo.isEnabled(), step.enabled) << step.press << " " << step.at;
    EXPECT_EQ(save.currentTitle(), step.title) << step.press << " " << step.at;
    EXPECT_EQ(editor->slider()->getAllSplits().size(), step.points) << step.press << " " << step.at;
  }
}

// A cut on a boundary (the start, an earlier cut, the very end) would make an empty clip.
TEST_F(EditorTest, CutsOnABoundaryAreNotRecorded) {
  auto editor = open(media_testing::movies()->longer);
  float end = editor->slider()->durationSeconds();
  EXPECT_NEAR(end, 10.6, 0.01);
  for (float at : {0.0f, end, end + 1}) {  // the handle stops at the end
    editor->slider()->setCurrentTime(at);
    press(editor->splitButton());
    EXPECT_TRUE(editor->slider()->getAllSplits().empty()) << at;
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << at;
  }
  editor->slider()->setCurrentTime(3.25f);
  press(editor->splitButton());
  editor->slider()->setCurrentTime(3.2504f);  // within a millisecond: the same boundary
  press(editor->splitButton());
  editor->slider()->setCurrentTime(0.01f);  // a hundredth of a second in: a clip of its own
  press(editor->splitButton());
  EXPECT_EQ(editor->slider()->getAllSplits(), (std::vector<float>{0.01f, 3.25f}));
  EXPECT_EQ(editor->saveButton()->currentTitle(), "Save 3 videos");
}

TEST_F(EditorTest, MovingTheHandleSeeksAndShowsTheTime) {
  auto editor = open(media_testing::movies()->longer);
  tapStripAt(*editor, 5.3, editor->slider()->durationSeconds());
  EXPECT_EQ(editor->timeLabel()->text, "00:05 / 00:10");
  EXPECT_NEAR(editor->videoPlaybackPosition(), 5.3, 1e-3);
  EXPECT_TRUE(runUntil([&] { return std::abs(editor->player()->currentTime().seconds() - 5.3) < 0.01; }));
  screen->pan({{300, 370}, {320, 370}, {400, 370}});  // dragged past the end
  EXPECT_EQ(editor->timeLabel()->text, "00:10 / 00:10");
}

TEST_F(EditorTest, PlaybackTicksMoveTheHandleAndStopAtTheEnd) {
  auto editor = open(media_testing::movies()->longer);
  float duration = editor->slider()->durationSeconds();
  tapStripAt(*editor, 5, duration);
  press(editor->playButton());
  EXPECT_TRUE(editor->isPlaying());                                   // flipped at once
  ASSERT_TRUE(runUntil([&] { return editor->timer() != nullptr; }));  // after the seek to 0:00
  EXPECT_EQ(editor->playButton()->buttonState(), 1u);
  advance(0.02);
  EXPECT_LT(editor->slider()->getCurrentTime(), 0.1);  // playback starts from 0:00, not the handle
  advance(1.5);
  EXPECT_NEAR(editor->slider()->currentTime(), 1.52, 0.03);
  EXPECT_EQ(editor->timeLabel()->text, "00:01 / 00:10");

  tapStripAt(*editor, 8, duration);  // a seek while playing: playback goes on from there
  ASSERT_TRUE(runUntil([&] { return editor->player()->currentTime().seconds() >= 8; }));
  advance(1);
  EXPECT_NEAR(editor->videoPlaybackPosition(), 9, 0.05);
  EXPECT_TRUE(editor->isPlaying());

  advance(2);
  ASSERT_TRUE(runUntil([&] {
    advance(0.02);
    return !editor->isPlaying();
  }));
  EXPECT_EQ(editor->timer(), nullptr);
  EXPECT_FLOAT_EQ(editor->slider()->currentTime(), duration);
  advance(0.8);
  EXPECT_EQ(editor->playButton()->buttonState(), 0u);

  press(editor->playButton());  // again: from 0:00
  ASSERT_TRUE(runUntil([&] { return editor->timer() != nullptr; }));
  advance(0.1);
  EXPECT_LT(editor->slider()->currentTime(), 0.2);
}

TEST_F(EditorTest, PausingBeforeTheSeekEndsStartsNoTick) {
  auto editor = open(media_testing::movies()->longer);
  editor->playAction();
  editor->playAction();  // before the seek's completion ran
  runUntil([] { return false; }, 0.3);
  EXPECT_FALSE(editor->isPlaying());
  EXPECT_EQ(editor->timer(), nullptr);
  EXPECT_FALSE(editor->player()->isPlaying());
}

TEST_F(EditorTest, ClosingStopsPlaybackAndReleasesThePlayer) {
  auto editor = open(media_testing::movies()->longer);
  press(editor->playButton());
  ASSERT_TRUE(runUntil([&] { return editor->timer() != nullptr; }));
  press(editor->closeButton());
  EXPECT_EQ(delegate.editor(), nullptr);
  EXPECT_EQ(editor->timer(), nullptr);
  EXPECT_EQ(editor->player(), nullptr);
  editor->timerRun();  // a late tick finds no player
  editor->playAction();
}

TEST_F(EditorTest, KeysPressTheButtons) {
  auto editor = open(media_testing::movies()->longer);
  editor->keyPressed({"s", false});  // save is disabled: nothing
  EXPECT_FALSE(ProgressHUD::isVisible());
  editor->keyPressed({"z", true});
  EXPECT_TRUE(editor->slider()->getAllSplits().empty());
  editor->slider()->setCurrentTime(2);
  editor->keyPressed({"c", false});
  editor->slider()->setCurrentTime(4);
  editor->keyPressed({"c", false});
  EXPECT_EQ(editor->slider()->getAllSplits().size(), 2u);
  editor->keyPressed({"z", true});
  EXPECT_EQ(editor->slider()->getAllSplits().size(), 1u);
  editor->keyPressed({"space", false});
  EXPECT_TRUE(editor->isPlaying());
  // A cut no save has kept: escape asks first; escape again keeps editing, return discards.
  editor->keyPressed({"escape", false});
  auto alert = std::dynamic_pointer_cast<AlertController>(editor->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Discard the cuts?");
  EXPECT_EQ(alert->message(), "The cuts (1) are not saved in clips yet.");
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0].title, "Discard");
  EXPECT_EQ(alert->actions()[1].title, "Keep editing");
  editor->keyPressed({"escape", false});
  EXPECT_EQ(editor->presentedViewController(), nullptr);
  EXPECT_EQ(delegate.editor(), editor);
  editor->keyPressed({"escape", false});
  editor->keyPressed({"return", false});
  EXPECT_EQ(delegate.editor(), nullptr);

  // Once saved, the cuts are kept in clips: escape closes at once.
  auto saved = open(media_testing::movies()->h264);
  saved->slider()->setCurrentTime(1);
  saved->keyPressed({"c", false});
  ASSERT_TRUE(saveAndWait(*saved));
  saved->keyPressed({"return", false});  // the "Saved" alert
  saved->keyPressed({"escape", false});
  EXPECT_EQ(delegate.editor(), nullptr);
}

// Fine positioning from the keyboard: a frame, a second, the ends, the cuts; each move seeks the
// player and shows the time, as a move of the handle by hand does.
TEST_F(EditorTest, KeysMoveTheHandleByFramesSecondsAndCuts) {
  auto editor = open(media_testing::movies()->longer);  // 30 frames a second, 10.6 s
  for (double t : {2.0, 7.0}) {
    editor->slider()->setCurrentTime(static_cast<float>(t));
    editor->splitAction();
  }
  editor->keyPressed({"home", false});
  struct Step {
    const char* key;
    bool shift;
    double at;  // the handle's time after it
  } steps[] = {{"right", false, 1.0 / 30},
               {"right", false, 2.0 / 30},
               {"right", true, 1 + 2.0 / 30},
               {"left", false, 1 + 1.0 / 30},
               {"left", true, 1.0 / 30},
               {"left", false, 0},
               {"left", false, 0},
               {".", false, 2},
               {".", false, 7},
               {".", false, 10.6},
               {",", false, 7},
               {"end", false, 10.6},
               {"right", false, 10.6},
               {"home", false, 0},
               {",", false, 0}};
  for (const auto& step : steps) {
    editor->keyPressed({step.key, false, step.shift});
    EXPECT_NEAR(editor->slider()->getCurrentTime(), step.at, 1e-4) << step.key << (step.shift ? " with shift" : "");
  }
  editor->keyPressed({".", false});
  editor->keyPressed({"right", false, true});
  EXPECT_NEAR(editor->slider()->getCurrentTime(), 3, 1e-4);
  EXPECT_EQ(editor->timeLabel()->text, "00:03 / 00:10");
  ASSERT_TRUE(runUntil([&] { return std::abs(editor->player()->currentTime().seconds() - 3) < 0.01; }));
  editor->keyPressed({"right", false});
  EXPECT_NEAR(editor->slider()->getCurrentTime(), 3 + 1.0 / 30, 1e-4);
  ASSERT_TRUE(runUntil([&] { return std::abs(editor->player()->currentTime().seconds() - (3 + 1.0 / 30)) < 0.01; }));
}

// Zooming the strip around the handle: the handle keeps its place and time, a step moves it
// further, the stretch follows the handle, the markers stand at their times in it.
TEST_F(EditorTest, TheStripZoomsAroundTheHandle) {
  auto editor = open(media_testing::movies()->longer);
  auto& strip = *editor->slider();
  strip.setCurrentTime(7);
  editor->splitAction();
  editor->keyPressed({".", false});  // at 10.6 s, the end
  editor->keyPressed({"home", false});
  for (int i = 0; i < 5 * 30; ++i) editor->keyPressed({"right", false});
  ASSERT_NEAR(strip.getCurrentTime(), 5, 1e-3);
  double x = strip.splitLabel()->frame().x();
  editor->keyPressed({"=", false});
  EXPECT_NEAR(strip.visibleSpan(), 10.6 / 4, 1e-5);
  EXPECT_NEAR(strip.getCurrentTime(), 5, 1e-3);
  EXPECT_NEAR(strip.splitLabel()->frame().x(), x, 0.01);
  screen->window().layoutIfNeeded();
  ASSERT_TRUE(strip.splitView()->viewWithTag(SplitView::kMarkerTagBase));
  EXPECT_TRUE(strip.splitView()->viewWithTag(SplitView::kMarkerTagBase)->hidden);  // 7 s is not shown
  editor->keyPressed({"=", false});
  EXPECT_NEAR(strip.visibleSpan(), strip.bgView()->bounds().width() * 0.005, 1e-5);  // 5 ms a point at most
  double before = strip.splitLabel()->frame().x();
  editor->keyPressed({"right", false});
  EXPECT_NEAR(strip.splitLabel()->frame().x() - before, strip.bgView()->bounds().width() / 30 / strip.visibleSpan(),
              0.01);
  // The handle sent past the stretch brings the stretch along.
  editor->keyPressed({".", false});
  EXPECT_NEAR(strip.getCurrentTime(), 7, 1e-3);
  EXPECT_LE(strip.visibleStart(), 7);
  EXPECT_GE(strip.visibleStart() + strip.visibleSpan(), 7);
  screen->window().layoutIfNeeded();
  auto marker = strip.splitView()->viewWithTag(SplitView::kMarkerTagBase);
  ASSERT_TRUE(marker);
  EXPECT_FALSE(marker->hidden);
  EXPECT_NEAR(marker->frame().x() + 1 + strip.bgView()->frame().x(), strip.splitLabel()->frame().x(), 0.01);
  // New thumbnails for the stretch shown.
  ASSERT_TRUE(runUntil([&] { return static_cast<int>(strip.bgView()->subviews().size()) == strip.thumbnailCount(); }));
  editor->keyPressed({"0", false});
  EXPECT_NEAR(strip.visibleSpan(), 10.6, 1e-5);
  EXPECT_EQ(strip.visibleStart(), 0);
  EXPECT_NEAR(strip.getCurrentTime(), 7, 1e-3);
}

// A larger window: the video area takes the extra height, the strip and the buttons the width;
// the home screen keeps its places relative to the new size.
TEST_F(EditorTest, TheLayoutFollowsTheWindowsSize) {
  auto editor = open(media_testing::movies()->longer);
  editor->slider()->setCurrentTime(5);
  ProgressHUD::showWithStatus("Saving");
  delegate.window->setSize({1200, 760});
  screen->window().layoutIfNeeded();
  // The saving overlay still covers the whole window, its box in the middle.
  ASSERT_TRUE(ProgressHUD::box());
  EXPECT_EQ(ProgressHUD::box()->superview()->frame(), Rect(0, 0, 1200, 760));
  EXPECT_EQ(ProgressHUD::box()->frame().x() + ProgressHUD::box()->frame().width() / 2, 600);
  EXPECT_EQ(ProgressHUD::box()->frame().y() + ProgressHUD::box()->frame().height() / 2, 380);
  ProgressHUD::dismiss();
  struct Case {
    const char* name;
    std::shared_ptr<View> view;
    Rect frame;
  } cases[] = {
      {"video", editor->videoLayer(), {0, 95, 1200, 293}}, {"play", editor->playButton(), {580, 126.5, 40, 40}},
      {"time", editor->timeLabel(), {15, 353, 150, 25}},   {"strip", editor->slider(), {0, 428, 1200, 70}},
      {"undo", editor->undoButton(), {500, 538, 80, 80}},  {"cut", editor->splitButton(), {620, 538, 80, 80}},
      {"save", editor->saveButton(), {30, 672, 1140, 50}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.view->frame(), c.frame) << c.name;
  EXPECT_EQ(editor->playerLayer()->frame(), Rect(0, 0, 1200, 293));
  EXPECT_EQ(editor->slider()->bgView()->frame(), Rect(10, 0, 1180, 70));
  EXPECT_NEAR(editor->slider()->getCurrentTime(), 5, 1e-3);  // the handle keeps its time
  ASSERT_TRUE(runUntil([&] {
    return static_cast<int>(editor->slider()->bgView()->subviews().size()) == editor->slider()->thumbnailCount();
  }));
  EXPECT_EQ(editor->slider()->thumbnailCount(), 48);  // one per 25 points of track
  // The title bar names the movie.
  EXPECT_EQ(delegate.window->title(), "longer.mp4 - Snipreel");

  // An alert stands in the middle of the larger window (here the one that asks before the cut is
  // discarded; return discards it and closes the movie).
  editor->splitAction();
  editor->keyPressed({"escape", false});
  auto alert = std::dynamic_pointer_cast<AlertController>(editor->presentedViewController());
  ASSERT_TRUE(alert);
  screen->window().layoutIfNeeded();
  ASSERT_EQ(alert->view()->subviews().size(), 1u);
  const auto& box = alert->view()->subviews()[0];
  Point middle = box->convertPoint({box->bounds().width() / 2, box->bounds().height() / 2}, nullptr);
  EXPECT_DOUBLE_EQ(middle.x, 600);
  EXPECT_DOUBLE_EQ(middle.y, 380);
  editor->keyPressed({"return", false});
  screen->window().layoutIfNeeded();
  EXPECT_EQ(delegate.editor(), nullptr);
  EXPECT_EQ(delegate.window->title(), "");
  auto home = delegate.homeScreen();
  EXPECT_EQ(home->pickerButton()->frame(), Rect(20, 360, 1160, 80));
  EXPECT_EQ(home->contactButton()->frame(), Rect(0, 700, 100, 44));
  EXPECT_EQ(home->titleLabel()->frame(), Rect(35, 60, 1080, 40));
}

TEST_F(EditorTest, OpeningCountsForTheReviewRule) {
  uint64_t before = StoreReview::requestCount();
  open(media_testing::movies()->longer);
  EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("kCount"), 1);
  EXPECT_EQ(StoreReview::requestCount(), before);
  delegate.navigationController()->popViewController(false);
  open(media_testing::movies()->longer);
  EXPECT_EQ(StoreReview::requestCount(), before + 1);
  EXPECT_GT(UserDefaults::standardUserDefaults().doubleForKey("kReviewNewTime"), 0);
}

TEST_F(EditorTest, SavesEveryStretchBetweenSortedBoundaries) {
  auto editor = open(media_testing::movies()->longer);
  for (double t : {7.0, 2.0}) {  // cut out of order
    editor->slider()->setCurrentTime(static_cast<float>(t));
    press(editor->splitButton());
  }
  LogCapture log;
  press(editor->saveButton());
  EXPECT_TRUE(ProgressHUD::isVisible());
  EXPECT_EQ(ProgressHUD::status(), "Saving");
  ASSERT_TRUE(runUntil([&] { return editor->saveReport().finished; }, 60));
  advance(0.6);
  EXPECT_FALSE(ProgressHUD::isVisible());

  // Boundaries 0, 2, 7 and the exact end, 10.6 s: nothing at the end is lost. The clips are named
  // after the movie and their span, and moved (not copied) into the album.
  struct Clip {
    const char* name;
    double seconds;
  } clips[] = {
      {"longer 0m00.00s-0m02.00s.mov", 2}, {"longer 0m02.00s-0m07.00s.mov", 5}, {"longer 0m07.00s-0m10.60s.mov", 3.6}};
  ASSERT_EQ(editor->saveReport().albumPaths.size(), 3u);
  EXPECT_TRUE(editor->saveReport().problems.empty());
  for (int k = 0; k < 3; ++k) {
    fs::path clip = editor->saveReport().albumPaths[static_cast<size_t>(k)];
    EXPECT_EQ(clip, PhotoAlbum::albumFolder() / clips[k].name) << k;
    auto asset = Asset::assetWithURL(clip.string(), true);
    EXPECT_NEAR(asset->duration().seconds(), clips[k].seconds, 0.02) << k;
  }
  EXPECT_TRUE(temporaryFiles().empty()) << temporaryFiles().front();
  EXPECT_TRUE(log.contains("start-----:2"));  // the Part's diagnostics, at debug level
  EXPECT_TRUE(log.contains("endNumber-----:10.6"));

  // Every clip reached the album before "Saved" went up, and the alert says where.
  EXPECT_EQ(editor->alerts, 1);
  EXPECT_EQ(editor->albumClipsAtAlert, 3);
  auto alert = std::dynamic_pointer_cast<AlertController>(editor->presentedViewController());
  ASSERT_TRUE(alert);
  // "Saved", the clips' names, then the folder, broken over lines after its slashes only.
  auto lines = testing_support::linesOf(*alert->message());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"Saved", clips[0].name, clips[1].name, clips[2].name}));
  std::string folder;
  for (size_t i = 4; i < lines.size(); ++i) {
    if (i + 1 < lines.size()) {
      EXPECT_EQ(lines[i].back(), '/') << lines[i];
    }
    EXPECT_LE(lines[i].size(), 32u) << lines[i];
    folder += lines[i];
  }
  EXPECT_EQ(folder, PhotoAlbum::albumFolder().string());
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0].title, "OK");
  editor->keyPressed({"c", false});  // keys go to the alert while it is up
  EXPECT_EQ(editor->slider()->getAllSplits().size(), 2u);
  editor->keyPressed({"return", false});
  EXPECT_EQ(editor->presentedViewController(), nullptr);

  // A second save never overwrites: a clip whose name is taken gets a number.
  editor->undoAction();  // 7.0 stays: 0-7, 7-10.6
  ASSERT_TRUE(saveAndWait(*editor));
  ASSERT_EQ(editor->saveReport().albumPaths.size(), 2u);
  EXPECT_EQ(fs::path(editor->saveReport().albumPaths[0]).filename(), "longer 0m00.00s-0m07.00s.mov");
  EXPECT_EQ(fs::path(editor->saveReport().albumPaths[1]).filename(), "longer 0m07.00s-0m10.60s 2.mov");
  EXPECT_NEAR(Asset::assetWithURL(editor->saveReport().albumPaths[0], true)->duration().seconds(), 7, 0.02);
  size_t albumFiles = 0;
  for (const auto& entry : fs::directory_iterator(PhotoAlbum::albumFolder())) albumFiles += entry.is_regular_file();
  EXPECT_EQ(albumFiles, 5u);
  EXPECT_TRUE(temporaryFiles().empty());
}

// A clip is written under a temporary name marked with this process, so what a save that was
// killed leaves behind is known for what it is (and removed at the next launch); it takes its
// own name only in the album.
TEST_F(EditorTest, ClipsAreWrittenUnderTemporaryNames) {
  auto editor = open(media_testing::movies()->longer);
  for (double t : {2.0, 4.0, 6.0, 8.0}) {
    editor->slider()->setCurrentTime(static_cast<float>(t));
    press(editor->splitButton());
  }
  press(editor->saveButton());
  std::vector<fs::path> written;
  ASSERT_TRUE(runUntil(
      [&] {
        // A session is made before its output is named: only named outputs count.
        if (auto session = editor->exportSession(); session && !session->outputURL.empty()) {
          if (written.empty() || written.back() != session->outputURL) written.emplace_back(session->outputURL);
        }
        return editor->saveReport().finished;
      },
      60));
  advance(0.6);
  ASSERT_FALSE(written.empty());
  std::string mark = ".part-" + std::to_string(::getpid());
  for (const auto& path : written) {
    EXPECT_EQ(path.parent_path(), Sandbox::temporaryDirectory()) << path;
    std::string name = path.filename().string();
    EXPECT_EQ(name.front(), '.') << name;
    EXPECT_EQ(name.substr(name.size() - mark.size()), mark) << name;
  }
  ASSERT_EQ(editor->saveReport().albumPaths.size(), 5u);
  EXPECT_EQ(fs::path(editor->saveReport().albumPaths[0]).filename(), "longer 0m00.00s-0m02.00s.mov");
  EXPECT_TRUE(temporaryFiles().empty());
}

// While saving, the overlay says which clip is being made; its cancel button (or escape) stops
// the save and removes the clips it made, and no alert follows.
TEST_F(EditorTest, SavingShowsWhichClipAndCancellingRemovesWhatItMade) {
  auto editor = open(media_testing::movies()->longer);
  for (int t = 1; t <= 9; ++t) {
    editor->slider()->setCurrentTime(static_cast<float>(t));
    press(editor->splitButton());
  }
  // Cancels as the second clip begins: the first is in the album by then (it is moved there
  // before the next clip is announced), whatever the speed of the export.
  auto cancelAtSecondClip = [&](const std::function<void()>& cancel) {
    auto saver = editor->clipSaver();
    EXPECT_EQ(ProgressHUD::status(), "Saving");
    auto statuses = std::make_shared<std::vector<std::string>>();
    auto announce = saver->onClipStarted;
    saver->onClipStarted = [&, announce, statuses](size_t clip, size_t count) {
      announce(clip, count);
      statuses->push_back(ProgressHUD::status());
      if (clip != 1) return;
      EXPECT_EQ(editor->saveReport().albumPaths.size(), 1u);
      cancel();
    };
    EXPECT_TRUE(runUntil([&] { return editor->saveReport().finished; }, 60));
    advance(0.6);
    EXPECT_EQ(*statuses, (std::vector<std::string>{"Saving clip 1 of 10", "Saving clip 2 of 10"}));
    EXPECT_TRUE(editor->saveReport().cancelled);
    EXPECT_TRUE(editor->saveReport().albumPaths.empty());
    EXPECT_FALSE(ProgressHUD::isVisible());
    EXPECT_EQ(editor->presentedViewController(), nullptr);
    std::error_code error;
    EXPECT_EQ(std::distance(fs::directory_iterator(PhotoAlbum::albumFolder(), error), fs::directory_iterator()), 0);
    EXPECT_TRUE(temporaryFiles().empty());
  };
  press(editor->saveButton());
  cancelAtSecondClip([&] {
    ASSERT_TRUE(ProgressHUD::cancelButton());
    EXPECT_EQ(ProgressHUD::cancelButton()->currentTitle(), "Cancel");
    press(ProgressHUD::cancelButton());
  });

  // Escape cancels too; the cuts stay, so the save can be made again.
  press(editor->saveButton());
  cancelAtSecondClip([&] { editor->keyPressed({"escape", false}); });
  EXPECT_EQ(editor->slider()->getAllSplits().size(), 9u);
  EXPECT_TRUE(editor->saveButton()->isEnabled());
}

// When a clip cannot be made, the save ends with an alert that says how many were saved and why
// the others were not; the overlay always goes and nothing stays in the temporary folder.
TEST_F(EditorTest, AFailedClipIsReportedInsteadOfSaved) {
  const auto& m = *media_testing::movies();
  struct Case {
    const char* name;
    fs::path movie;
    std::vector<float> cuts;
    size_t saved;
    std::vector<std::string> said;  // in the alert's message, the count first
  } cases[] = {
      {"sound only", m.audioOnly, {1}, 0, {"Saved 0 of 2 clips.", "This movie has no picture to cut."}},
      {"codecs no file can hold",
       m.vp8Vorbis,
       {1},
       0,
       {"Saved 0 of 2 clips.",
        "This movie cannot be cut without re-encoding: its video codec vp8 and its sound codec vorbis"}},
      // Clip 2's file cannot be written (a folder is in its way): the others are saved.
      {"one clip fails",
       m.longer,
       {2, 7},
       2,
       {"Saved 2 of 3 clips.", "Clip 2 (longer 0m02.00s-0m07.00s) was not saved: the output file already exists",
        PhotoAlbum::albumFolder().string()}},
  };
  for (const auto& c : cases) {
    if (c.movie.empty()) continue;
    fs::path blocker = temporaryNameFor(Sandbox::temporaryDirectory() / "longer 0m02.00s-0m07.00s.mov");
    if (std::string(c.name) == "one clip fails") {
      fs::create_directories(blocker / "in the way");
    }
    auto editor = open(c.movie);
    for (float t : c.cuts) {
      editor->slider()->setCurrentTime(t);
      editor->splitAction();
    }
    ASSERT_TRUE(saveAndWait(*editor)) << c.name;
    EXPECT_FALSE(ProgressHUD::isVisible()) << c.name;
    EXPECT_EQ(editor->saveReport().albumPaths.size(), c.saved) << c.name;
    EXPECT_EQ(editor->alerts, 1) << c.name;
    auto alert = std::dynamic_pointer_cast<AlertController>(editor->presentedViewController());
    ASSERT_TRUE(alert) << c.name;
    // The alert's lines are broken to fit it: at spaces, and inside a long folder name.
    std::string message = alert->message().value_or(""), spaced = message, joined;
    std::replace(spaced.begin(), spaced.end(), '\n', ' ');
    std::copy_if(message.begin(), message.end(), std::back_inserter(joined),
                 [](char letter) { return letter != '\n'; });
    EXPECT_EQ(message.rfind(c.said.front() + "\n", 0), 0u) << message;  // how many, first
    for (const auto& text : c.said) {
      bool found = spaced.find(text) != std::string::npos || joined.find(text) != std::string::npos;
      EXPECT_TRUE(found) << c.name << ": " << text << " in\n" << message;
    }
    fs::remove_all(blocker);
    EXPECT_TRUE(temporaryFiles().empty()) << c.name;
    editor->dismissViewController(false);
    delegate.navigationController()->popViewController(false);
  }
}

// A source damaged inside a clip's span: the clip holds what can be shown, and the alert says
// which clip is short and why.
TEST_F(EditorTest, AShortClipFromADamagedSourceIsReported) {
  auto editor = open(media_testing::movies()->truncated);
  ASSERT_NEAR(editor->asset()->duration().seconds(), 3.0, 0.05);  // its index still says 3 s
  editor->slider()->setCurrentTime(0.5f);
  editor->splitAction();
  ASSERT_TRUE(saveAndWait(*editor));
  const auto& report = editor->saveReport();
  ASSERT_EQ(report.albumPaths.size(), 2u);
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(report.problems[0].rfind("Clip 2 (truncated 0m00.50s-0m03.00s) is short: the source", 0), 0u)
      << report.problems[0];
  double held = Asset::assetWithURL(report.albumPaths[1], true)->duration().seconds();
  EXPECT_LT(held, 2.0);
  auto alert = std::dynamic_pointer_cast<AlertController>(editor->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message()->rfind("Saved 2 of 2 clips.\nClip 2", 0), 0u) << *alert->message();
}

TEST_F(EditorTest, AMovieDeletedWhileOpenFailsToSaveWithoutHanging) {
  fs::path copy = fs::path(environment.videos()) / "gone.mp4";
  fs::create_directories(copy.parent_path());
  fs::copy_file(media_testing::movies()->longer, copy);
  auto editor = open(copy);
  fs::remove(copy);
  editor->slider()->setCurrentTime(2);
  editor->splitAction();
  LogCapture log;
  ASSERT_TRUE(saveAndWait(*editor));
  EXPECT_FALSE(ProgressHUD::isVisible());
  EXPECT_TRUE(editor->saveReport().albumPaths.empty());
  EXPECT_TRUE(log.contains("Export failed: "));
  EXPECT_EQ(editor->alerts, 1);
  EXPECT_EQ(editor->saveReport().problems,
            std::vector<std::string>{"The movie cannot be read: the file does not exist"});
  EXPECT_TRUE(temporaryFiles().empty());
}
