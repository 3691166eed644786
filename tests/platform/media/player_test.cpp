/*
 * Tests a Player, its ImageGenerator and PlayerLayerView against the fixture movies, decoded at
 * 320 x 240 and 30 frames a second. A picture counts as showing a source frame when its mean
 * difference from that frame's reference is under 3.0. Playback time comes from the installed
 * ManualClock, so positions are exact, while pictures, seek completions and observer calls arrive
 * asynchronously. The tests therefore poll in real time, and where the result is posted to the
 * main queue they also pump the main run loop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/media/player.h"
#include "platform/ui/headless_screen.h"
#include "tests/support/movie_fixtures.h"
#include "tests/support/temp_dir.h"

using namespace platform;
using media_testing::meanDifference;
using media_testing::movies;
using media_testing::referenceFrame;

namespace {

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test needs the generated movies; without them the test is skipped instead of failing.
    if (!movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
    // From here on, playback time moves only when a test calls ManualClock::advance.
    ManualClock::install();
  }
  void TearDown() override {
    // Runs work still queued on the main run loop before the clock changes back.
    RunLoop::main().runUntilIdle();
    // The real-clock seek test has already uninstalled the manual clock, so only an installed one
    // is removed here.
    if (Clock::isManual()) ManualClock::uninstall();
  }

  // Waits (real time) until the player shows source frame `index`.
  bool showsFrame(Player& player, int index) {
    auto expected = referenceFrame(movies()->h264, index, 320, 240);
    // The picture may arrive later than the call that asked for it, so this polls 400 times, 5 ms
    // apart, about two seconds in all.
    for (int i = 0; i < 400; ++i) {
      auto image = player.currentImage();
      if (image && meanDifference(image->pixels(), expected) < 3.0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // For the fixture's whole life SDL uses its dummy audio driver, so playback needs no sound
  // device.
  testing_support::ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
};

}  // namespace

TEST_F(PlayerTest, PlaysSeeksExactlyAndRestsOnTheLastFrame) {
  auto player = std::make_shared<Player>(Asset::assetWithURL(movies()->h264.string()));
  EXPECT_TRUE(showsFrame(*player, 0));
  player->play();
  EXPECT_TRUE(player->isPlaying());
  // At 30 frames a second, 1 + 1/60 s is 30.5 frames, which falls in the middle of frame 30 and
  // not on a frame boundary.
  ManualClock::advance(1.0 + 1.0 / 60);
  EXPECT_NEAR(player->currentTime().seconds(), 1.0 + 1.0 / 60, 1e-3);
  EXPECT_TRUE(showsFrame(*player, 30));

  bool done = false;
  // 2 + 1/60 s is 60.5 frames, the middle of frame 60; the handler keeps the flag it is given, so
  // done is true only for a finished seek.
  player->seekToTime(MediaTime::withSeconds(2.0 + 1.0 / 60, 600), [&](bool finished) { done = finished; });
  // The completion handler arrives through the main run loop, so the loop is pumped until it has
  // run.
  for (int i = 0; i < 400 && !done; ++i) {
    RunLoop::main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(showsFrame(*player, 60));  // the exact frame, while playing

  player->pause();
  ManualClock::advance(0.5);
  EXPECT_NEAR(player->currentTime().seconds(), 2.0 + 1.0 / 60, 1e-3);  // paused: time stands

  player->play();
  // Five seconds is well past the end of the movie, whose last frame is 89, so the player stops by
  // itself; the loop waits in real time for that.
  ManualClock::advance(5);
  for (int i = 0; i < 400 && player->isPlaying(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(player->isPlaying());
  EXPECT_NEAR(player->currentTime().seconds(), player->asset()->duration().seconds(), 1e-3);
  EXPECT_TRUE(showsFrame(*player, 89));  // the last frame stays on screen
}

TEST_F(PlayerTest, ThePlayerViewDrawsThePictureAspectFit) {
  auto player = std::make_shared<Player>(Asset::assetWithURL(movies()->h264.string()));
  ASSERT_TRUE(showsFrame(*player, 0));
  HeadlessScreen screen({375, 667}, 1);
  // A black root makes the uncovered sides easy to tell apart from the picture.
  screen.rootView()->backgroundColor = Color::black();
  auto view = View::make<PlayerLayerView>(player, Rect{0, 0, 375, 200});
  screen.rootView()->addSubview(view);
  auto frame = screen.render();
  // 320 x 240 fitted into 375 x 200: 267 points wide, centred; the sides stay black.
  EXPECT_EQ(frame.pixel(20, 100), 0xff000000u);
  // The scale is 200 / 240, so the picture is about 267 wide and starts near x = 54; x = 20 lies
  // outside it and the centre column x = 187 lies inside it.
  EXPECT_NE(frame.pixel(187, 100), 0xff000000u);
}

TEST_F(PlayerTest, AFrameIsConvertedOnceAndTheNextOneIsKnown) {
  ImageGenerator generator(Asset::assetWithURL(movies()->h264.string()));
  // Frame 10 lasts from 10/30 s to 11/30 s, and both 10.2/30 and 10.8/30 fall inside it.
  auto early = generator.copyImageAtTime(MediaTime::withSeconds(10.2 / 30, 90000)).value();
  auto late = generator.copyImageAtTime(MediaTime::withSeconds(10.8 / 30, 90000)).value();
  ASSERT_TRUE(early);
  // The two calls must return the same image pointer, not two equal images.
  EXPECT_EQ(early, late);  // frame 10 both times: the same picture, not a second conversion
  ASSERT_TRUE(generator.nextFrameTime());
  // The generator reports where the frame it converted ends, which is where frame 11 begins.
  EXPECT_NEAR(generator.nextFrameTime()->seconds(), 11.0 / 30, 1e-3);

  // With width 160 and height 0 the next picture is converted at 160 pixels wide, as the checks
  // below show.
  generator.maximumSize = {160, 0};
  auto smaller = generator.copyImageAtTime(MediaTime::withSeconds(10.8 / 30, 90000)).value();
  ASSERT_TRUE(smaller);
  EXPECT_NE(smaller, late);  // the same frame at another size is converted again
  EXPECT_EQ(smaller->pixelWidth(), 160);
  // 11.2/30 s falls in frame 11, so a different picture comes back.
  EXPECT_NE(generator.copyImageAtTime(MediaTime::withSeconds(11.2 / 30, 90000)).value(), smaller);
}

TEST_F(PlayerTest, NewPicturesAreAnnouncedOnTheMainQueueAtTheSizeAskedFor) {
  auto player = std::make_shared<Player>(Asset::assetWithURL(movies()->h264.string()));
  ASSERT_TRUE(showsFrame(*player, 0));
  int announced = 0;
  bool onMain = true;
  player->setPictureObserver([&] {
    ++announced;
    // onMain stays true only if every call of the observer ran on the main thread.
    onMain = onMain && DispatchQueue::isMainThread();
  });
  player->setPictureSize({160, 100});  // 320 x 240 fitted: 133 x 100
  auto fits = [&] {
    auto image = player->currentImage();
    return image && image->pixelWidth() == 133 && image->pixelHeight() == 100;
  };
  // Waits until the resized picture is current and at least one announcement has come, pumping the
  // main run loop where the observer is called.
  for (int i = 0; i < 400 && !(fits() && announced > 0); ++i) {
    RunLoop::main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(fits());
  EXPECT_GE(announced, 1);
  EXPECT_TRUE(onMain);

  int before = announced;
  // A seek without a completion handler must still announce its new picture.
  player->seekToTime(MediaTime::withSeconds(2, 600));
  for (int i = 0; i < 400 && announced == before; ++i) {
    RunLoop::main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(announced, before);
}

TEST_F(PlayerTest, ThePlayerViewAsksForPicturesAsLargeAsItShowsThemAndRedrawsForEachNewOne) {
  auto player = std::make_shared<Player>(Asset::assetWithURL(movies()->h264.string()));
  ASSERT_TRUE(showsFrame(*player, 0));
  HeadlessScreen screen({375, 667}, 1);
  auto view = View::make<PlayerLayerView>(player, Rect{0, 0, 375, 200});
  screen.rootView()->addSubview(view);
  // The first render fits the picture into the view (scale 200 / 240) and asks the player for
  // pictures of that shown size.
  screen.render();  // 320 x 240 shown 267 x 200 at one pixel per point
  auto shownSize = [&] {
    auto image = player->currentImage();
    return image && image->pixelWidth() == 267 && image->pixelHeight() == 200;
  };
  for (int i = 0; i < 400 && !shownSize(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(shownSize());

  // Drains what is already queued and clears the flag, so that only the seek's new picture can
  // mark the view again.
  RunLoop::main().runUntilIdle();
  view->clearNeedsDisplay();
  player->seekToTime(MediaTime::withSeconds(1, 600));
  for (int i = 0; i < 400 && !view->needsDisplay(); ++i) {
    RunLoop::main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(view->needsDisplay());
}

TEST_F(PlayerTest, ASeekWhilePlayingOnTheRealClockCompletes) {
  // With the real clock, playback moves on while the seek is still looking for its picture, and
  // the seek must still complete.
  ManualClock::uninstall();  // time moves on between the seek and its picture
  auto player = std::make_shared<Player>(Asset::assetWithURL(movies()->longer.string()));
  player->play();
  bool done = false;
  player->seekToTime(MediaTime::withSeconds(5, 600), [&](bool finished) { done = finished; });
  for (int i = 0; i < 400 && !done; ++i) {
    RunLoop::main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(player->isPlaying());
  // After the seek the time is at 5 s or later, because playback carried on from there.
  EXPECT_GE(player->currentTime().seconds(), 5.0);
}
