// The thumbnail strip: handle geometry and the times it reports, split points and their
// markers, and the row of thumbnails for a real movie.

#include <gtest/gtest.h>

#include <cmath>

#include "app/sa_video_range_slider.h"
#include "platform/ui/headless_screen.h"
#include "tests/app/app_test_support.h"
#include "tests/support/movie_fixtures.h"

using namespace platform;

namespace {

struct Report {
  int calls = 0;
  double position = -1;
};

class RecordingDelegate : public SAVideoRangeSliderDelegate {
 public:
  void videoRange(SAVideoRangeSlider&, double position) override {
    ++report.calls;
    report.position = position;
  }
  Report report;
};

// A 375-point screen with the editor's strip at y 350, a 10-second movie and a delegate.
class StripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slider = View::make<SAVideoRangeSlider>(Rect{0, 350, 375, 70});
    screen.rootView()->addSubview(slider);
    slider->setDurationSeconds(10);
    slider->delegate = delegate;
  }
  double handleX() const { return slider->splitLabel()->frame().x(); }

  app_testing::AppEnvironment environment;
  HeadlessScreen screen{{375, 667}, 1};
  std::shared_ptr<SAVideoRangeSlider> slider;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

}  // namespace

TEST_F(StripTest, GeometryFollowsTheCreationFrame) {
  EXPECT_EQ(slider->contentView()->frame(), Rect(0, 0, 375, 70));
  EXPECT_EQ(slider->bgView()->frame(), Rect(10, 0, 355, 70));
  EXPECT_EQ(slider->splitView()->frame(), Rect(10, 0, 355, 70));
  EXPECT_EQ(slider->splitLabel()->frame(), Rect(10, -4, 3, 78));
  EXPECT_TRUE(slider->bgView()->clipsToBounds);
}

TEST_F(StripTest, TapsClampToTheTrackAndReportTheirTime) {
  struct Case {
    double x;
    double handle;
    double seconds;
  } cases[] = {
      {3, 10, 0},                  // left of the track
      {10 + 355 / 2.0, 187.5, 5},  // the middle
      {372, 365, 10},              // right of the track: the whole duration
      {10 + 35.5, 45.5, 1},        // a tenth of the way
  };
  for (const auto& c : cases) {
    delegate->report = {};
    screen.tap({c.x, 385});
    EXPECT_DOUBLE_EQ(handleX(), c.handle) << c.x;
    EXPECT_EQ(delegate->report.calls, 1) << c.x;
    EXPECT_NEAR(delegate->report.position, c.seconds, 1e-9) << c.x;
  }
}

TEST_F(StripTest, DragReportsOnlyWhileMoving) {
  screen.window().touchDown({100, 385});
  screen.window().touchMove({110, 385});  // the pan begins: the handle moves, nothing is reported
  EXPECT_EQ(delegate->report.calls, 0);
  EXPECT_DOUBLE_EQ(handleX(), 110);
  screen.window().touchMove({400, 385});  // changed, past the right end
  EXPECT_EQ(delegate->report.calls, 1);
  EXPECT_DOUBLE_EQ(handleX(), 365);
  EXPECT_NEAR(delegate->report.position, 10, 1e-9);
  screen.window().touchMove({-20, 385});
  EXPECT_EQ(delegate->report.calls, 2);
  EXPECT_NEAR(delegate->report.position, 0, 1e-9);
  screen.window().touchUp({-20, 385});  // lifting reports nothing more
  EXPECT_EQ(delegate->report.calls, 2);
}

TEST_F(StripTest, PlaybackMovesTheHandleWithoutReporting) {
  struct Case {
    float seconds;
    double handle;
  } cases[] = {{0, 10}, {5, 187.5}, {10, 365}, {25, 365}, {-3, 10}};
  for (const auto& c : cases) {
    slider->setCurrentTime(c.seconds);
    EXPECT_DOUBLE_EQ(handleX(), c.handle) << c.seconds;
    EXPECT_EQ(slider->currentTime(), c.seconds);
  }
  EXPECT_EQ(delegate->report.calls, 0);
  slider->setCurrentTime(2.5f);
  EXPECT_NEAR(slider->getCurrentTime(), 2.5, 1e-6);
}

TEST_F(StripTest, SplitPointsSortForSavingAndUndoTheLastAdded) {
  for (float t : {4.0f, 1.5f, 9.0f}) {
    slider->setCurrentTime(t);
    slider->addSplit();
  }
  EXPECT_EQ(slider->getAllSplits(), (std::vector<float>{1.5f, 4.0f, 9.0f}));
  EXPECT_EQ(slider->splitView()->splitArray(), (std::vector<float>{4.0f, 1.5f, 9.0f}));  // insertion order kept
  screen.window().layoutIfNeeded();
  auto& markers = *slider->splitView();
  ASSERT_EQ(markers.subviews().size(), 3u);
  // Each 5-point marker is centred on the 3-point handle's centre when the cut was made.
  EXPECT_NEAR(markers.viewWithTag(1000)->frame().x(), 4.0 / 10 * 355 - 1, 1e-4);
  EXPECT_NEAR(markers.viewWithTag(1001)->frame().x(), 1.5 / 10 * 355 - 1, 1e-4);
  EXPECT_EQ(markers.viewWithTag(1002)->frame().size, Size(5, 70));

  slider->undo();  // removes 9.0, the last added, not the largest by chance
  EXPECT_EQ(slider->getAllSplits(), (std::vector<float>{1.5f, 4.0f}));
  EXPECT_EQ(markers.viewWithTag(1002), nullptr);
  slider->undo();
  EXPECT_EQ(slider->getAllSplits(), (std::vector<float>{4.0f}));
  EXPECT_EQ(markers.viewWithTag(1001), nullptr);
  slider->setCurrentTime(7);
  slider->addSplit();  // a new point at a freed index gets a new marker
  screen.window().layoutIfNeeded();
  EXPECT_NEAR(markers.viewWithTag(1001)->frame().x(), 7.0 / 10 * 355 - 1, 1e-4);
  slider->undo();
  slider->undo();
  slider->undo();  // nothing left: nothing happens
  EXPECT_TRUE(slider->getAllSplits().empty());
  EXPECT_TRUE(markers.subviews().empty());
}

TEST_F(StripTest, WithoutADurationThereAreNoMarkersAndTimeZero) {
  slider->setDurationSeconds(0);
  slider->setCurrentTime(3);
  screen.tap({200, 385});
  EXPECT_EQ(slider->getCurrentTime(), 0);
  slider->addSplit();
  screen.window().layoutIfNeeded();
  EXPECT_TRUE(slider->splitView()->subviews().empty());
  EXPECT_EQ(slider->getAllSplits(), (std::vector<float>{0.0f}));
}

TEST(StripThumbnails, ARowStepsByTheFirstThumbnailsWidth) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  app_testing::AppEnvironment environment;
  auto slider = View::make<SAVideoRangeSlider>(Rect{0, 350, 375, 70});
  slider->setVideoUrl(media_testing::movies()->longer.string());
  EXPECT_NEAR(slider->durationSeconds(), 10.6, 0.05);
  EXPECT_NEAR(slider->splitView()->durationSeconds(), slider->durationSeconds(), 1e-6);
  ASSERT_EQ(slider->thumbnailCount(), 15);  // ceil(355 / 25)
  auto& track = *slider->bgView();
  ASSERT_TRUE(app_testing::runUntil([&] { return track.subviews().size() == 15; }));

  // 320 x 240 limited to 710 x 140 pixels: 187 x 140, shown at scale 2 as 93.5 x 70 points.
  auto first = track.subviews()[0]->frame();
  EXPECT_NEAR(first.width(), 186.0 / 2 * 70 / 70, 1.0);
  int picWidth = static_cast<int>(first.width());
  for (int i = 2; i <= 15; ++i) {
    auto frame = track.subviews()[static_cast<size_t>(i - 1)]->frame();
    EXPECT_EQ(frame.x(), (i - 1) * picWidth) << i;
    EXPECT_EQ(frame.width(), i == 15 ? picWidth - 6 : picWidth) << i;
    EXPECT_NEAR(frame.height(), 70, 1) << i;
  }
}

TEST(StripThumbnails, AFileThatIsNotAMovieLeavesAnEmptyRow) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  app_testing::AppEnvironment environment;
  auto slider = View::make<SAVideoRangeSlider>(Rect{0, 350, 375, 70});
  slider->setVideoUrl(media_testing::movies()->notAMovie.string());
  EXPECT_EQ(slider->durationSeconds(), 0);
  ASSERT_TRUE(app_testing::runUntil([&] { return slider->bgView()->subviews().size() == 14; }));
  // No first picture: a step of 25 points, and empty views in place of the others.
  EXPECT_EQ(slider->bgView()->subviews()[0]->frame().x(), 25);
  EXPECT_EQ(std::static_pointer_cast<ImageView>(slider->bgView()->subviews()[0])->image, nullptr);
}
