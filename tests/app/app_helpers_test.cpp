/*
 * Tests for the application's small helpers, each run against a table of inputs and expected
 * outputs: clock-style time text and the accent colour, the review prompt's timing, filling a
 * caption format with one integer, naming clips, and parsing the times the headless mode accepts.
 * The review test drives a manual clock inside a temporary sandbox, since its rule depends on
 * elapsed time and stored defaults.
 */
#include <gtest/gtest.h>

#include "app/color_util.h"
#include "app/headless_mode.h"
#include "app/localized.h"
#include "app/review_util.h"
#include "app/video.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/store_review.h"
#include "tests/support/temp_dir.h"

using platform::ManualClock;
using platform::UserDefaults;

TEST(ColorUtil, ClockTextAndAccentColour) {
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {{0, "00:00"},       {59, "00:59"},      {61, "01:01"},        {3599, "59:59"},
               {3600, "01:00:00"}, {3661, "01:01:01"}, {360000, "100:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(ColorUtil::timeFormatted(c.seconds), c.text) << c.seconds;
  auto color = ColorUtil::mainColor();
  EXPECT_EQ(color.red, 1.0);
  EXPECT_FLOAT_EQ(static_cast<float>(color.green), 0.2f);
  EXPECT_FLOAT_EQ(static_cast<float>(color.blue), 0.4117647f);
  EXPECT_EQ(color.alpha, 1.0);
}

TEST(ReviewUtil, MarksFirstThenAsksEveryFifteenDays) {
  testing_support::TempSandbox sandbox;
  ManualClock::install(1'700'000'000);
  auto& defaults = UserDefaults::standardUserDefaults();
  // The request count is compared with this baseline rather than with zero, since it is not reset
  // between tests.
  uint64_t before = platform::StoreReview::requestCount();

  ReviewUtil::review();  // first opening: only the mark
  EXPECT_EQ(defaults.integerForKey("kCount"), 1);
  EXPECT_TRUE(defaults.objectForKey("kReviewNewTime").is_null());
  EXPECT_EQ(platform::StoreReview::requestCount(), before);

  ReviewUtil::review();  // second: the absent time counts as 0, so it asks
  EXPECT_EQ(platform::StoreReview::requestCount(), before + 1);
  double asked = defaults.doubleForKey("kReviewNewTime");
  EXPECT_DOUBLE_EQ(asked, platform::Clock::secondsSinceReferenceDate());

  // 1,296,000 s is 15 × 86,400, so the rule asks only once strictly more than fifteen days have
  // passed.
  ManualClock::advance(1'296'000);  // exactly 15 days: not enough
  ReviewUtil::review();
  EXPECT_EQ(platform::StoreReview::requestCount(), before + 1);
  ManualClock::advance(1);
  ReviewUtil::review();
  EXPECT_EQ(platform::StoreReview::requestCount(), before + 2);
  EXPECT_GT(defaults.doubleForKey("kReviewNewTime"), asked);

  // kCount is still 1 after four reviews, so only the first call marks it.
  UserDefaults::resetStandardUserDefaults();  // the state survives a relaunch
  EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("kCount"), 1);
  ManualClock::uninstall();
}

TEST(Localized, CaptionFormatsTakeOneIntegerAndNothingElse) {
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"Save %ld videos", "Save 3 videos"},
      {"%d", "3"},
      {"%lld clips", "3 clips"},
      {"100%% of %i", "100% of 3"},
      {"%s and %d", "%s and 3"},
      {"%d then %d", "3 then %d"},
      {"no number", "no number"},
      {"trailing %", "trailing %"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatInteger(c.format, 3), c.text) << c.format;
}

// Clips are named after the movie and their span, in minutes and seconds to the hundredth; a
// movie of an hour or more names them with hours, so they sort by name.
TEST(Video, ClipNamesSayTheMovieAndTheSpan) {
  struct Case {
    const char* url;
    double start, end, movie;
    const char* name;
  } cases[] = {
      {"/home/me/Videos/Beach.mp4", 3.5, 7, 10.6, "Beach 0m03.50s-0m07.00s"},
      {"Beach.mov", 0, 10.6, 10.6, "Beach 0m00.00s-0m10.60s"},
      {"/x/Long take.mkv", 59.996, 3599.994, 3599.994, "Long take 1m00.00s-59m59.99s"},
      {"/x/Holiday.mp4", 6469.86, 7200, 7200, "Holiday 1h47m49.86s-2h00m00.00s"},
      {"/x/Holiday.mp4", 0, 599.5, 7200, "Holiday 0h00m00.00s-0h09m59.50s"},
      {"/x/.mp4", 1, 2, 3, ".mp4 0m01.00s-0m02.00s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Video::clipName(c.url, c.start, c.end, c.movie), c.name) << c.name;
  // A very long name is shortened at a character, never inside one.
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "\u00e9";  // two bytes each
  std::string name = Video::clipName("/x/" + longName + ".mov", 1, 2, 3);
  // The name is kept within 243 bytes, which leaves room for a suffix on the file name.
  EXPECT_LE(name.size(), 255u - 12);
  EXPECT_EQ(name.substr(name.size() - 18), " 0m01.00s-0m02.00s");
  std::string stem = name.substr(0, name.size() - 18);
  // Each é takes two bytes, so an even stem length means no character was split.
  EXPECT_EQ(stem.size() % 2, 0u);
  EXPECT_EQ(stem, longName.substr(0, stem.size()));
}

// The headless mode's times: seconds, minutes and seconds, hours too; anything else is refused.
TEST(HeadlessMode, TimesAreSecondsOrClockTimes) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"2.5", 2.5},
      {"72", 72},
      {"0:00", 0},
      {"1:12", 72},
      {"72:00.5", 4320.5},
      {"1:12:00.5", 4320.5},
      {"0:59.99", 59.99},
      {"10:00:00", 36000},
      {"1:05", 65},
      {"1:5", std::nullopt},
      {"1:60", std::nullopt},
      {"1:60:00", std::nullopt},
      {"1:2:03", std::nullopt},
      {"1:02:03:04", std::nullopt},
      {"", std::nullopt},
      {":30", std::nullopt},
      {"1:", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"soon", std::nullopt},
      {"1..2", std::nullopt},
      {"1:.5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parseTime(c.text);
    EXPECT_EQ(parsed.has_value(), c.seconds.has_value()) << "\"" << c.text << "\"";
    // The values are compared only when both are present; a mismatch in presence has already
    // failed the check above.
    if (parsed && c.seconds) {
      EXPECT_NEAR(*parsed, *c.seconds, 1e-9) << c.text;
    }
  }
}
