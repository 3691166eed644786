// The split editor driven through a headless screen: layout, buttons after cut and undo, the
// handle and the player, playback ticks, closing, keys, and saving real segments.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_delegate.h"
#include "app/video_controller.h"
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
  static fs::path segment(int k) { return Sandbox::temporaryDirectory() / ("1tmp" + std::to_string(k) + ".mov"); }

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
    bool enabled;
    const char* title;  // what the save button shows
    size_t points;
  } steps[] = {
      {"cut", true, "Save 2 videos", 1},
      {"cut", true, "Save 3 videos", 2},   // twice at the same place: two equal points
      {"undo", true, "Save 3 videos", 1},  // undo keeps the last cut's title
      {"undo", false, "Make a cut first", 0},
      {"cut", true, "Save 2 videos", 1},
  };
  for (const auto& step : steps) {
    press(std::string(step.press) == "cut" ? editor->splitButton() : editor->undoButton());
    EXPECT_EQ(save.isEnabled(), step.enabled) << step.press;
    EXPECT_EQ(undo.isEnabled(), step.enabled) << step.press;
    EXPECT_EQ(save.currentTitle(), step.title) << step.press;
    EXPECT_EQ(editor->slider()->getAllSplits().size(), step.points) << step.press;
  }
  EXPECT_EQ(editor->slider()->getAllSplits().front(), 0.0f);  // a cut at the very start counts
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
  editor->keyPressed({"c", false});
  editor->keyPressed({"c", false});
  EXPECT_EQ(editor->slider()->getAllSplits().size(), 2u);
  editor->keyPressed({"z", true});
  EXPECT_EQ(editor->slider()->getAllSplits().size(), 1u);
  editor->keyPressed({"space", false});
  EXPECT_TRUE(editor->isPlaying());
  editor->keyPressed({"escape", false});
  EXPECT_EQ(delegate.editor(), nullptr);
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
  float duration = editor->slider()->durationSeconds();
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

  // Boundaries 0, 2, 7 and the whole-second end 10: the last 0.6 s is not exported.
  double expected[] = {2, 5, 3};
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(fs::exists(segment(k))) << k;
    auto asset = Asset::assetWithURL(segment(k).string(), true);
    EXPECT_NEAR(asset->duration().seconds(), expected[k], 0.05) << k;
  }
  EXPECT_FALSE(fs::exists(segment(3)));
  EXPECT_TRUE(log.contains("start-----:2"));
  EXPECT_TRUE(log.contains("endNumber-----:10"));

  // Every clip reached the album before "Saved" went up, and the alert says where.
  EXPECT_EQ(editor->alerts, 1);
  EXPECT_EQ(editor->albumClipsAtAlert, 3);
  ASSERT_EQ(editor->saveReport().albumPaths.size(), 3u);
  EXPECT_EQ(fs::path(editor->saveReport().albumPaths[0]).parent_path(), PhotoAlbum::albumFolder());
  auto alert = std::dynamic_pointer_cast<AlertController>(editor->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message()->rfind("Saved\n", 0), 0u);
  EXPECT_NE(alert->message()->find(PhotoAlbum::albumFolder().string()), std::string::npos);
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0].title, "OK");
  editor->keyPressed({"c", false});  // keys go to the alert while it is up
  EXPECT_EQ(editor->slider()->getAllSplits().size(), 2u);
  editor->keyPressed({"return", false});
  EXPECT_EQ(editor->presentedViewController(), nullptr);

  // A second save reuses the names and leaves the album's earlier clips alone.
  auto firstTime = fs::last_write_time(segment(0));
  editor->undoAction();  // 7.0 stays: 0-7, 7-10
  ASSERT_TRUE(saveAndWait(*editor));
  EXPECT_NEAR(Asset::assetWithURL(segment(0).string(), true)->duration().seconds(), 7, 0.05);
  EXPECT_GE(fs::last_write_time(segment(0)), firstTime);
  EXPECT_EQ(editor->saveReport().albumPaths.size(), 2u);
  size_t albumFiles = 0;
  for (const auto& entry : fs::directory_iterator(PhotoAlbum::albumFolder())) albumFiles += entry.is_regular_file();
  EXPECT_EQ(albumFiles, 5u);
  (void)duration;
}

TEST_F(EditorTest, FailedSegmentsAreSkippedAndTheOverlayAlwaysGoes) {
  struct Case {
    const char* name;
    fs::path movie;
    std::vector<float> cuts;
    size_t clips;  // clips that reach the album
    int alerts;    // "Saved" only when the last segment completed
  } cases[] = {
      // No medium-quality preset (sound only) or not a movie: nothing is exported.
      {"sound only", media_testing::movies()->audioOnly, {1}, 0, 0},
      {"not a movie", media_testing::movies()->notAMovie, {0}, 0, 0},
      // Two equal points: the empty middle segment fails, the others are saved.
      {"equal points", media_testing::movies()->longer, {3, 3}, 2, 1},
      // A point beyond the whole-second end: the last segment fails, so no "Saved".
      {"past the end", media_testing::movies()->longer, {10.4f}, 1, 0},
  };
  for (const auto& c : cases) {
    auto editor = open(c.movie);
    for (float t : c.cuts) {
      editor->slider()->setCurrentTime(t);
      editor->splitAction();
    }
    ASSERT_TRUE(saveAndWait(*editor)) << c.name;
    EXPECT_FALSE(ProgressHUD::isVisible()) << c.name;
    EXPECT_EQ(editor->saveReport().albumPaths.size(), c.clips) << c.name;
    EXPECT_EQ(editor->alerts, c.alerts) << c.name;
    if (editor->presentedViewController()) editor->dismissViewController(false);
    delegate.navigationController()->popViewController(false);
  }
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
  EXPECT_EQ(editor->alerts, 0);
}
