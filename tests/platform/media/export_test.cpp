/*
 * Checks passthrough export of time ranges from the test movies that the ffmpeg program makes.
 * Consecutive clips together must show every source frame once, bad requests must fail with a
 * known error code and leave no file, a cancelled export must write nothing, and audio-only and
 * rotated sources must keep their length and orientation. Each test goes through exportRange,
 * which sets up a session, exports synchronously and hands back the session so its status and
 * error can be read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/media/export_session.h"
#include "tests/support/movie_fixtures.h"
#include "tests/support/temp_dir.h"

using namespace platform;
using media_testing::movies;
using media_testing::shownFrameHashes;

namespace {

std::shared_ptr<ExportSession> exportRange(const std::filesystem::path& source, const std::filesystem::path& output,
                                           double start, double duration) {
  auto session = std::make_shared<ExportSession>(Asset::assetWithURL(source.string()), kExportPresetPassthrough);
  session->outputURL = output.string();
  // 600 ticks a second hold every multiple of 1/30 s as a whole number, so cuts on frame starts
  // are exact: 1.3 s is 780 ticks.
  session->timeRange = {MediaTime::withSeconds(start, 600), MediaTime::withSeconds(duration, 600)};
  session->exportSynchronously();
  return session;
}

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test reads paths from movies(), so without the movies nothing can run.
    if (!movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  }
  testing_support::TempDir dir;
};

}  // namespace

TEST_F(Export, SegmentsShowEverySourceFrameExactlyOnce) {
  auto source = shownFrameHashes(movies()->h264);
  ASSERT_EQ(source.size(), 90u);
  // The 3 s source has 90 frames at 30 fps; the spans 0.5, 0.8, 0.7 and 1.0 s give 15, 24, 21 and
  // 30 frames, 90 in all.
  const std::vector<double> bounds = {0, 0.5, 1.3, 2.0, 3.0};  // cuts between keyframes too
  std::vector<std::string> joined;
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    // A name per segment keeps each clip from overwriting the one before.
    auto output = dir.path() / ("1tmp" + std::to_string(i) + ".mov");
    auto session = exportRange(movies()->h264, output, bounds[i], bounds[i + 1] - bounds[i]);
    ASSERT_EQ(session->status(), ExportStatus::Completed)
        << (session->error() ? session->error()->localizedDescription : "");
    auto frames = shownFrameHashes(output);
    ASSERT_FALSE(frames.empty()) << i;
    // The first frame shown is the source frame at the segment's start.
    EXPECT_EQ(frames.front(), source[static_cast<size_t>(std::lround(bounds[i] * 30))]) << "segment " << i;
    EXPECT_EQ(frames.size(), static_cast<size_t>(std::lround((bounds[i + 1] - bounds[i]) * 30))) << "segment " << i;
    auto segment = Asset::assetWithURL(output.string());
    // The container's duration may differ slightly from the span, so 50 ms is allowed here while
    // frames are counted exactly.
    EXPECT_NEAR(segment->duration().seconds(), bounds[i + 1] - bounds[i], 0.05) << "segment " << i;
    EXPECT_TRUE(segment->hasAudio());
    joined.insert(joined.end(), frames.begin(), frames.end());
  }
  // The joined frames must equal the source in order, which rules out gaps, repeats and reordering
  // at the cuts.
  EXPECT_EQ(joined, source);
}

// HEVC and a variable frame rate: the segments together show the source's frames, each once.
TEST_F(Export, OtherSourcesSplitWithoutLossOrRepeats) {
  for (const auto& file : {movies()->hevc, movies()->vfr}) {
    if (file.empty()) continue;  // no HEVC encoder on this machine
    auto source = shownFrameHashes(file);
    ASSERT_FALSE(source.empty()) << file;
    double length = Asset::assetWithURL(file.string())->duration().seconds();
    std::vector<std::string> joined;
    double from = 0;
    int part = 0;
    // The last cut is the asset's own duration, so the three segments cover the whole source
    // whatever its length.
    for (double to : {0.9, 1.7, length}) {
      auto output = dir.path() / (file.stem().string() + std::to_string(part++) + ".mov");
      auto session = exportRange(file, output, from, to - from);
      ASSERT_EQ(session->status(), ExportStatus::Completed)
          << file << ": " << (session->error() ? session->error()->localizedDescription : "");
      auto frames = shownFrameHashes(output);
      joined.insert(joined.end(), frames.begin(), frames.end());
      // Each segment starts exactly where the previous one ended.
      from = to;
    }
    EXPECT_EQ(joined, source) << file;
  }
}

TEST_F(Export, BadRequestsFailClearlyAndLeaveNoFile) {
  struct Case {
    const char* name;
    std::filesystem::path source;
    double start, duration;
    std::filesystem::path output;
    ExportErrorCode code;
  } cases[] = {
      {"empty range", movies()->h264, 1, 0, dir.path() / "a.mov", ExportErrorCode::NothingInRange},
      {"past the end", movies()->h264, 5, 1, dir.path() / "b.mov", ExportErrorCode::NothingInRange},
      {"not a movie", movies()->notAMovie, 0, 1, dir.path() / "c.mov", ExportErrorCode::SourceUnreadable},
      {"unwritable folder", movies()->h264, 0, 1, dir.path() / "missing" / "d.mov", ExportErrorCode::CannotWrite},
  };
  for (const auto& c : cases) {
    auto session = exportRange(c.source, c.output, c.start, c.duration);
    EXPECT_EQ(session->status(), ExportStatus::Failed) << c.name;
    ASSERT_TRUE(session->error()) << c.name;
    EXPECT_FALSE(session->error()->localizedDescription.empty()) << c.name;
    EXPECT_EQ(session->error()->code, static_cast<int>(c.code)) << c.name;
    // Every failure, including the unreadable source, must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(c.output)) << c.name;
  }
}

TEST_F(Export, AudioOnlyAndCancelledExports) {
  auto audio = exportRange(movies()->audioOnly, dir.path() / "audio.mov", 0.5, 1);
  EXPECT_EQ(audio->status(), ExportStatus::Completed);
  // The 1 s range from 0.5 s is measured on the written file, not taken from the session.
  EXPECT_NEAR(Asset::assetWithURL((dir.path() / "audio.mov").string())->duration().seconds(), 1.0, 0.05);

  auto session =
      std::make_shared<ExportSession>(Asset::assetWithURL(movies()->h264.string()), kExportPresetPassthrough);
  session->outputURL = (dir.path() / "cancelled.mov").string();
  // Cancelling before the export starts must still end in Cancelled and write nothing.
  session->cancelExport();
  session->exportSynchronously();
  EXPECT_EQ(session->status(), ExportStatus::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cancelled.mov"));
}

TEST_F(Export, APortraitMovieStaysPortrait) {
  auto source = Asset::assetWithURL(movies()->rotated.string());
  auto session = exportRange(movies()->rotated, dir.path() / "portrait.mov", 0.4, 1);
  ASSERT_EQ(session->status(), ExportStatus::Completed);
  auto segment = Asset::assetWithURL((dir.path() / "portrait.mov").string());
  // The clip is compared with its source rather than with a fixed angle, so either rotation the
  // source reports passes.
  EXPECT_EQ(segment->rotationDegrees(), source->rotationDegrees());
  EXPECT_EQ(segment->preferredTransform(), source->preferredTransform());
}
