// The real snipreel program in its headless mode: it saves real clips from a generated movie
// into the album, and refuses bad input with a message and its exit status.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/media/asset.h"
#include "platform/media/image_generator.h"
#include "tests/support/movie_fixtures.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Run {
  int status = -1;
  std::vector<std::string> lines;  // standard output
};

// Runs snipreel with a fresh sandbox and videos folder under `root`.
Run snipreel(const fs::path& root, const std::string& arguments) {
  std::string command = "PLATFORM_SANDBOX_ROOT='" + (root / "sandbox").string() + "' PLATFORM_VIDEOS_DIR='" +
                        (root / "Videos").string() + "' SDL_AUDIODRIVER=dummy '" + SNIPREEL_PROGRAM + "' " + arguments +
                        " 2>/dev/null";
  Run run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), pipe)) {
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    run.lines.push_back(line);
  }
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

TEST(SnipreelHeadless, SavesEveryClipIntoTheAlbum) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  testing_support::TempDir root;
  const auto& source = media_testing::movies()->h264;  // 3 s at 30 fps, every frame a new hue
  auto run = snipreel(root.path(), "--headless '" + source.string() + "' --cut 2.5 --cut 1 --save --screenshot '" +
                                       (root.path() / "shot.png").string() + "'");
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 3u);
  struct Clip {
    double seconds;
    int firstFrame;  // of the source
  } clips[] = {{1, 0}, {1.5, 30}, {0.5, 75}};
  for (size_t k = 0; k < 3; ++k) {
    fs::path clip = run.lines[k];
    EXPECT_EQ(clip.parent_path(), root.path() / "Videos" / "Snipreel") << k;
    ASSERT_TRUE(fs::exists(clip)) << clip;
    auto asset = platform::Asset::assetWithURL(clip.string(), true);
    EXPECT_TRUE(asset->hasVideo() && asset->hasAudio()) << k;
    EXPECT_NEAR(asset->duration().seconds(), clips[k].seconds, 0.05) << k;
    // The first picture the clip shows, through the media layer and through the ffmpeg program.
    auto expected = media_testing::referenceFrame(source, clips[k].firstFrame, 320, 240);
    platform::ImageGenerator generator(asset);
    auto first = generator.copyImageAtTime(platform::MediaTime::zero());
    ASSERT_TRUE(first) << k;
    EXPECT_LT(media_testing::meanDifference(first->pixels(), expected), 3.0) << k;
    auto decoded = media_testing::referenceFrame(clip, 0, 320, 240);
    EXPECT_LT(media_testing::meanDifference(decoded, expected), 3.0) << k;
  }
  EXPECT_GT(fs::file_size(root.path() / "shot.png"), 1000u);
}

TEST(SnipreelHeadless, BadInputEndsWithAReasonAndAStatus) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  const auto& m = *media_testing::movies();
  struct Case {
    std::string arguments;
    int status;
  } cases[] = {
      {"--headless '" + m.notAMovie.string() + "' --cut 1 --save", 1},
      {"--headless /nonexistent/movie.mp4 --save", 1},
      {"--headless '" + m.h264.string() + "' --save", 1},             // nothing to save without a cut
      {"--headless '" + m.h264.string() + "' --cut 9 --save", 2},     // after the end
      {"--headless '" + m.h264.string() + "' --cut soon --save", 2},  // not a time
      {"--headless", 2},
      {"--frobnicate", 2},
  };
  for (const auto& c : cases) {
    testing_support::TempDir root;
    auto run = snipreel(root.path(), c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_FALSE(fs::exists(root.path() / "Videos" / "Snipreel")) << c.arguments;
  }
}

// The sandbox and the videos folder on a tiny file system of their own (a private mount
// namespace): exports or album copies run out of space. Skipped where namespaces are refused.
TEST(SnipreelHeadless, AFullDiskFailsTheSaveWithoutHangingOrLeavingParts) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "mount namespaces are refused here";
  struct Case {
    const char* size;
    const char* what;
  } cases[] = {{"64k", "no segment fits"}, {"560k", "the first segment fits, its album copy does not"}};
  for (const auto& c : cases) {
    testing_support::TempDir root;
    fs::path disk = root.path() / "disk";
    fs::create_directories(disk);
    std::string inner = "mount -t tmpfs -o size=" + std::string(c.size) + " tmpfs '" + disk.string() +
                        "' && PLATFORM_SANDBOX_ROOT='" + (disk / "sandbox").string() + "' PLATFORM_VIDEOS_DIR='" +
                        (disk / "Videos").string() + "' SDL_AUDIODRIVER=dummy '" + SNIPREEL_PROGRAM + "' --headless '" +
                        media_testing::movies()->longer.string() +
                        "' --cut 5 --save >/dev/null 2>&1; status=$?; "
                        "find '" +
                        (disk / "Videos").string() + "' -name '*.mov' 2>/dev/null | grep -q . && exit 98; " + "find '" +
                        disk.string() + "' -name 1tmp1.mov | grep -q . && exit 99; exit $status";
    int status = std::system(("unshare -m sh -c \"" + inner + "\"").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    // 98: a partial copy stayed in the album; 99: the failed segment's partial file stayed.
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.what;
  }
}
