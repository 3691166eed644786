// Movies that carry a cover picture (and one a commentary) besides their own picture and sound,
// listed before them or ranked above them: every reader takes the movie's own streams, the same
// ones. The asset describes the picture, the thumbnails show it, the export copies it and the
// sound, and the sound output plays that sound.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>

#include "platform/media/asset.h"
#include "platform/media/export_session.h"
#include "platform/media/image_generator.h"
#include "platform/media/sound_reader.h"
#include "tests/support/cover_movies.h"
#include "tests/support/movie_fixtures.h"
#include "tests/support/temp_dir.h"

using namespace platform;
using media_testing::CoverLayout;
using media_testing::movies;

namespace {

struct Layout {
  const char* name;
  CoverLayout layout;
};
std::ostream& operator<<(std::ostream& out, const Layout& layout) { return out << layout.name; }

const Layout kLayouts[] = {
    {"ListedFirstInMp4", CoverLayout::ListedFirst},
    {"FirstTrackInMatroska", CoverLayout::FirstTrack},
    {"RankedAboveThePicture", CoverLayout::RankedAboveThePicture},
};

// Every cover movie is made from the 320x240, 3-second h264 movie (30 fps, a 440 Hz tone at
// 44.1 kHz); the cover is 160x120 and red, the commentary a 300 Hz tone at 16 kHz.
class ACoverPicture : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    if (!movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
    auto made = media_testing::makeCoverMovie(GetParam().layout, movies()->h264, dir.path());
    ASSERT_TRUE(made) << "the ffmpeg program could not make the movie with a cover";
    movie = made->string();
  }
  testing_support::TempDir dir;
  std::string movie;
};

// How often a channel of interleaved stereo samples crosses zero per second, halved: its pitch.
double pitch(const std::vector<int16_t>& stereo, int rate) {
  int crossings = 0;
  for (size_t i = 2; i < stereo.size(); i += 2) {
    if ((stereo[i - 2] < 0) != (stereo[i] < 0)) ++crossings;
  }
  return crossings / 2.0 / (static_cast<double>(stereo.size() / 2) / rate);
}

}  // namespace

TEST_P(ACoverPicture, TheAssetDescribesTheMoviesOwnPicture) {
  auto asset = Asset::assetWithURL(movie);
  EXPECT_TRUE(asset->isReadable()) << asset->failureReason();
  EXPECT_TRUE(asset->hasVideo());
  EXPECT_TRUE(asset->hasAudio());
  EXPECT_EQ(asset->naturalSize(), (Size{320, 240}));
  EXPECT_NEAR(asset->duration().seconds(), 3.0, 0.1);
}

TEST_P(ACoverPicture, ThumbnailsShowTheMovieNotTheCover) {
  ImageGenerator generator(Asset::assetWithURL(movie));
  for (int index : {0, 45}) {
    auto made = generator.copyImageAtTime(MediaTime::withSeconds((index + 0.5) / 30.0, 600));
    ASSERT_TRUE(made) << made.reason();
    ASSERT_EQ((*made)->pixelWidth(), 320);
    ASSERT_EQ((*made)->pixelHeight(), 240);
    auto expected = media_testing::referenceFrame(movies()->h264, index, 320, 240);
    EXPECT_LT(media_testing::meanDifference((*made)->pixels(), expected), 3.0) << "frame " << index;
  }
}

TEST_P(ACoverPicture, TheExportCopiesTheMoviesOwnPictureAndSound) {
  auto session = std::make_shared<ExportSession>(Asset::assetWithURL(movie), kExportPresetPassthrough);
  session->outputURL = (dir.path() / "clip.mov").string();
  session->timeRange = {MediaTime::withSeconds(1, 600), MediaTime::withSeconds(1, 600)};
  session->exportSynchronously();
  ASSERT_EQ(session->status(), ExportStatus::Completed)
      << (session->error() ? session->error()->localizedDescription : "");
  // The clip's pictures (every picture stream it holds) are the movie's frames 30 to 59.
  auto source = media_testing::shownFrameHashes(movies()->h264);
  ASSERT_EQ(source.size(), 90u);
  EXPECT_EQ(media_testing::shownFrameHashes(session->outputURL),
            std::vector<std::string>(source.begin() + 30, source.begin() + 60));
  EXPECT_EQ(media_testing::playedSound(session->outputURL).rate, 44100);  // not the commentary's 16 kHz
}

TEST_P(ACoverPicture, TheSoundOutputPlaysTheMoviesOwnSound) {
  auto reader = SoundReader::open(movie, 1.0);
  ASSERT_TRUE(reader);
  std::vector<int16_t> samples;
  while (samples.size() < static_cast<size_t>(SoundReader::kRate * SoundReader::kChannels / 2)) {  // half a second
    auto more = reader->next();
    ASSERT_TRUE(more) << "the sound ended early";
    samples.insert(samples.end(), more->begin(), more->end());
  }
  EXPECT_NEAR(pitch(samples, SoundReader::kRate), 440, 20);  // not the commentary's 300 Hz
}

INSTANTIATE_TEST_SUITE_P(CoverPictures, ACoverPicture, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& param) { return std::string(param.param.name); });
