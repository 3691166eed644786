/*
 * Checks what an Asset reports about a movie, that ImageGenerator thumbnails are the frame on
 * screen at a time, scaled and turned as asked, and how PhotoAlbum saves and moves clips into its
 * folder. The media tests read the movies from movies() and skip without them. The PhotoAlbum
 * tests write their own files and point PLATFORM_VIDEOS_DIR at a temporary folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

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
  // Which way the fixture is turned is not fixed, so both quarter turns are accepted.
  EXPECT_TRUE(rotated->rotationDegrees() == 90 || rotated->rotationDegrees() == 270) << rotated->rotationDegrees();
  EXPECT_FALSE(rotated->preferredTransform().isIdentity());

  auto audio = Asset::assetWithURL(movies()->audioOnly.string());
  EXPECT_FALSE(audio->hasVideo());
  EXPECT_NEAR(audio->duration().seconds(), 2.0, 0.05);
  EXPECT_EQ(audio->compatiblePresets(), (std::vector<std::string>{kExportPresetPassthrough}));

  // A file that is not a movie and a path that does not exist must both read as unreadable, with
  // zero duration and no presets.
  for (const auto& bad : {movies()->notAMovie.string(), std::string("/no/such/file.mov")}) {
    auto asset = Asset::assetWithURL(bad);
    EXPECT_FALSE(asset->isReadable()) << bad;
    EXPECT_EQ(asset->duration().seconds(), 0) << bad;
    EXPECT_TRUE(asset->compatiblePresets().empty()) << bad;
  }
}

TEST_F(Media, ATruncatedMovieIsShorterWhenMeasuredPrecisely) {
  // The second argument chooses between the duration the file announces and one measured
  // precisely; the truncated file's announced length is 3 s.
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
    auto made = generator.copyImageAtTime(MediaTime::withSeconds((index + 0.5) / 30.0, 600), &actual);
    ASSERT_TRUE(made) << made.reason();
    auto image = *made;
    ASSERT_EQ(image->pixelWidth(), 320);
    auto expected = referenceFrame(movies()->h264, index, 320, 240);
    // Index 89 is the last frame, so the next-frame reference is clamped to it and the check below
    // is skipped.
    auto next = referenceFrame(movies()->h264, std::min(index + 1, 89), 320, 240);
    EXPECT_LT(meanDifference(image->pixels(), expected), 3.0) << "frame " << index;
    if (index < 89) {
      // The image must be clearly unlike the next frame as well, so a result one frame late cannot
      // pass.
      EXPECT_GT(meanDifference(image->pixels(), next), 6.0) << "frame " << index;
    }
    // The reported time is the start of the frame shown: frame 7 at 7/30 s, about 0.233 s.
    EXPECT_NEAR(actual.seconds(), index / 30.0, 1e-3);
  }
}

TEST_F(Media, ThumbnailsFitTheMaximumSizeAndFollowTheRotation) {
  ImageGenerator small(Asset::assetWithURL(movies()->h264.string()));
  // The 320×240 frame keeps its shape: 160/320 is 0.5 and 200/240 is about 0.83, so the smaller
  // factor gives 160×120.
  small.maximumSize = {160, 200};
  auto image = small.copyImageAtTime(MediaTime::withSeconds(1, 600)).value();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelWidth(), 160);
  EXPECT_EQ(image->pixelHeight(), 120);

  ImageGenerator turned(Asset::assetWithURL(movies()->rotated.string()));
  // With the track transform applied, the 320×240 picture of the rotated movie comes out 240×320.
  turned.appliesPreferredTrackTransform = true;
  auto portrait = turned.copyImageAtTime(MediaTime::zero()).value();
  ASSERT_TRUE(portrait);
  EXPECT_EQ(portrait->pixelWidth(), 240);
  EXPECT_EQ(portrait->pixelHeight(), 320);

  ImageGenerator none(Asset::assetWithURL(movies()->audioOnly.string()));
  auto nothing = none.copyImageAtTime(MediaTime::zero());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.reason(), "the movie has no readable video track");
}

TEST(PhotoAlbumTest, SavingCopiesUnderAFreeNameAndListsMovies) {
  testing_support::TempDir videos;
  testing_support::ScopedEnv library("PLATFORM_VIDEOS_DIR", videos.path().string());
  auto source = videos.path() / "clip.mov";
  std::ofstream(source) << "movie bytes";
  std::ofstream(videos.path() / "notes.txt") << "not a movie";
  auto first = PhotoAlbum::saveVideoAtPath(source);
  auto second = PhotoAlbum::saveVideoAtPath(source);
  ASSERT_TRUE(first && second) << first.reason() << second.reason();
  EXPECT_EQ(first->parent_path(), PhotoAlbum::albumFolder());
  EXPECT_EQ(first->filename(), "clip.mov");
  // The second save finds clip.mov taken and appends " 2", leaving the first copy as it was.
  EXPECT_EQ(second->filename(), "clip 2.mov");  // the first copy is kept
  EXPECT_EQ(platform::readWholeFile(*second), "movie bytes");
  // The count covers the source in the videos folder and both copies; notes.txt is not a movie and
  // is not listed.
  EXPECT_EQ(PhotoAlbum::movies().size(), 3u);  // the source and both copies, no text file
  auto missing = PhotoAlbum::saveVideoAtPath(videos.path() / "missing.mov");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.reason().find("cannot read"), std::string::npos);
}

// Saving a clip moves it (the temporary file does not stay); a taken name gets a number, an
// existing file is never replaced; across file systems the move is a copy and a removal.
TEST(PhotoAlbumTest, MovingKeepsNoSecondCopyAndNeverReplaces) {
  testing_support::TempDir videos, scratch;
  testing_support::ScopedEnv library("PLATFORM_VIDEOS_DIR", videos.path().string());
  for (const char* bytes : {"first", "second"}) {
    // The same name both times, so the second move must take a numbered name and not replace the
    // first.
    auto clip = scratch.path() / "Beach 0m03.50s-0m07.00s.mov";
    std::ofstream(clip) << bytes;
    auto moved = PhotoAlbum::moveVideoAtPath(clip);
    ASSERT_TRUE(moved) << moved.reason();
    EXPECT_FALSE(std::filesystem::exists(clip));
    EXPECT_EQ(platform::readWholeFile(*moved), bytes);
  }
  EXPECT_EQ(platform::readWholeFile(PhotoAlbum::albumFolder() / "Beach 0m03.50s-0m07.00s.mov"), "first");
  EXPECT_EQ(platform::readWholeFile(PhotoAlbum::albumFolder() / "Beach 0m03.50s-0m07.00s 2.mov"), "second");
  auto missing = PhotoAlbum::moveVideoAtPath(scratch.path() / "missing.mov");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.reason().find("cannot read"), std::string::npos);

  // Another file system (memory-backed /dev/shm, when it is one): copied, then removed.
  std::error_code failed;
  // The process id keeps concurrent runs from sharing a folder; without /dev/shm the
  // cross-file-system case is skipped and the count stays at 2.
  auto shm = std::filesystem::path("/dev/shm") / ("snipreel-album-test-" + std::to_string(::getpid()));
  size_t clips = 2;
  if (std::filesystem::create_directories(shm, failed)) {
    ++clips;
    auto clip = shm / "Pool 0m00.00s-0m01.00s.mp4";
    std::ofstream(clip) << "from memory";
    auto moved = PhotoAlbum::moveVideoAtPath(clip);
    ASSERT_TRUE(moved) << moved.reason();
    EXPECT_EQ(platform::readWholeFile(*moved), "from memory");
    EXPECT_FALSE(std::filesystem::exists(clip));
    // Removal errors go into `failed` and are ignored, since the checks are already done.
    std::filesystem::remove_all(shm, failed);
  }
  // Movies of other containers are in the library too.
  std::ofstream(videos.path() / "holiday.mkv") << "x";
  std::ofstream(videos.path() / "recording.ts") << "x";
  // The .mkv and .ts files are counted as movies, two more than the clips moved.
  EXPECT_EQ(PhotoAlbum::movies().size(), clips + 2);
}
