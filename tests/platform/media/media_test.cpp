#include <gtest/gtest.h>

#include "platform/foundation/atomic_file.h"
#include "platform/media/asset.h"
#include "platform/media/image_generator.h"
#include "platform/media/photo_album.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include "tests/support/movie_fixtures.h"

using namespace platform;
using media_testing::meanDifference;
using media_testing::movies;
using media_testing::referenceFrame;

namespace {

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  }
};

}  // namespace

TEST_F(Media, AssetsReportDurationTracksAndPresets) {
  auto movie = Asset::assetWithURL(movies()->h264.string());
  EXPECT_TRUE(movie->isReadable());
  EXPECT_NEAR(movie->duration().seconds(), 3.0, 0.05);
  EXPECT_TRUE(movie->hasVideo());
  EXPECT_TRUE(movie->hasAudio());
  EXPECT_EQ(movie->naturalSize(), (Size{320, 240}));
  EXPECT_TRUE(movie->preferredTransform().isIdentity());
  EXPECT_EQ(movie->compatiblePresets(),
            (std::vector<std::string>{kExportPresetPassthrough, kExportPresetMediumQuality}));

  auto rotated = Asset::assetWithURL(movies()->rotated.string());
  EXPECT_TRUE(rotated->rotationDegrees() == 90 || rotated->rotationDegrees() == 270) << rotated->rotationDegrees();
  EXPECT_FALSE(rotated->preferredTransform().isIdentity());

  auto audio = Asset::assetWithURL(movies()->audioOnly.string());
  EXPECT_FALSE(audio->hasVideo());
  EXPECT_NEAR(audio->duration().seconds(), 2.0, 0.05);
  EXPECT_EQ(audio->compatiblePresets(), (std::vector<std::string>{kExportPresetPassthrough}));

  for (const auto& bad : {movies()->notAMovie.string(), std::string("/no/such/file.mov")}) {
    auto asset = Asset::assetWithURL(bad);
    EXPECT_FALSE(asset->isReadable()) << bad;
    EXPECT_EQ(asset->duration().seconds(), 0) << bad;
    EXPECT_TRUE(asset->compatiblePresets().empty()) << bad;
  }
}

TEST_F(Media, ATruncatedMovieIsShorterWhenMeasuredPrecisely) {
  auto header = Asset::assetWithURL(movies()->truncated.string(), false);
  auto precise = Asset::assetWithURL(movies()->truncated.string(), true);
  if (!precise->isReadable()) GTEST_SKIP() << "this truncation left no readable index";
  EXPECT_LT(precise->duration().seconds(), 3.0);
  EXPECT_LE(precise->duration().seconds(), header->duration().seconds() + 0.05);
}

TEST_F(Media, ThumbnailsAreTheFrameOnScreenAtThatTime) {
  auto asset = Asset::assetWithURL(movies()->h264.string());
  ImageGenerator generator(asset);
  // Mid-frame times, forward, backward and forward again through one decoder.
  for (int index : {0, 7, 8, 45, 44, 89, 12, 13}) {
    MediaTime actual;
    std::string error;
    auto image = generator.copyImageAtTime(MediaTime::withSeconds((index + 0.5) / 30.0, 600), &actual, &error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->pixelWidth(), 320);
    auto expected = referenceFrame(movies()->h264, index, 320, 240);
    auto next = referenceFrame(movies()->h264, std::min(index + 1, 89), 320, 240);
    EXPECT_LT(meanDifference(image->pixels(), expected), 3.0) << "frame " << index;
    if (index < 89) {
      EXPECT_GT(meanDifference(image->pixels(), next), 6.0) << "frame " << index;
    }
    EXPECT_NEAR(actual.seconds(), index / 30.0, 1e-3);
  }
}

TEST_F(Media, ThumbnailsFitTheMaximumSizeAndFollowTheRotation) {
  ImageGenerator small(Asset::assetWithURL(movies()->h264.string()));
  small.maximumSize = {160, 200};
  auto image = small.copyImageAtTime(MediaTime::withSeconds(1, 600));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelWidth(), 160);
  EXPECT_EQ(image->pixelHeight(), 120);

  ImageGenerator turned(Asset::assetWithURL(movies()->rotated.string()));
  turned.appliesPreferredTrackTransform = true;
  auto portrait = turned.copyImageAtTime(MediaTime::zero());
  ASSERT_TRUE(portrait);
  EXPECT_EQ(portrait->pixelWidth(), 240);
  EXPECT_EQ(portrait->pixelHeight(), 320);

  std::string error;
  ImageGenerator none(Asset::assetWithURL(movies()->audioOnly.string()));
  EXPECT_FALSE(none.copyImageAtTime(MediaTime::zero(), nullptr, &error));
  EXPECT_EQ(error, "the movie has no readable video track");
}

TEST(PhotoAlbumTest, SavingCopiesUnderAFreeNameAndListsMovies) {
  testing_support::TempDir videos;
  testing_support::ScopedEnv library("PLATFORM_VIDEOS_DIR", videos.path().string());
  auto source = videos.path() / "clip.mov";
  std::ofstream(source) << "movie bytes";
  std::ofstream(videos.path() / "notes.txt") << "not a movie";
  std::string error;
  auto first = PhotoAlbum::saveVideoAtPath(source, &error);
  auto second = PhotoAlbum::saveVideoAtPath(source, &error);
  ASSERT_TRUE(first && second) << error;
  EXPECT_EQ(first->parent_path(), PhotoAlbum::albumFolder());
  EXPECT_EQ(first->filename(), "clip.mov");
  EXPECT_EQ(second->filename(), "clip 2.mov");  // the first copy is kept
  EXPECT_EQ(platform::readWholeFile(*second), "movie bytes");
  EXPECT_EQ(PhotoAlbum::movies().size(), 3u);  // the source and both copies, no text file
  EXPECT_FALSE(PhotoAlbum::saveVideoAtPath(videos.path() / "missing.mov", &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}
