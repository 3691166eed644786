// The real snipreel program in its headless mode: it saves real clips from a generated movie
// into the album, and refuses bad input with a message and its exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/asset.h"
#include "platform/media/image_generator.h"
#include "tests/support/movie_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Run {
  int status = -1;
  std::vector<std::string> lines;   // standard output
  std::vector<std::string> errors;  // standard error
};

// Runs snipreel with a fresh sandbox and videos folder under `root`.
Run snipreel(const fs::path& root, const std::vector<std::string>& arguments) {
  // A sanitizer build's leak checker would add its report of the suppressions used.
  const char* lsan = std::getenv("LSAN_OPTIONS");
  std::string leakOptions = (lsan && *lsan ? std::string(lsan) + ":" : "") + "print_suppressions=0";
  auto run = testing_support::runProgram(testing_support::commandLine(SNIPREEL_PROGRAM, arguments),
                                         {{"LSAN_OPTIONS", leakOptions},
                                          {"PLATFORM_SANDBOX_ROOT", (root / "sandbox").string()},
                                          {"PLATFORM_VIDEOS_DIR", (root / "Videos").string()},
                                          {"SDL_AUDIODRIVER", "dummy"}});
  return {run.status, testing_support::linesOf(run.out), testing_support::linesOf(run.err)};
}

// Files left in the program's temporary folder.
size_t temporaryFiles(const fs::path& root) {
  size_t files = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root / "sandbox", error), end; !error && it != end; it.increment(error)) {
    files += it->is_regular_file() && it->path().parent_path().filename() == "tmp";
  }
  return files;
}

}  // namespace

TEST(SnipreelHeadless, SavesEveryClipIntoTheAlbum) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  testing_support::TempDir root;
  const auto& source = media_testing::movies()->h264;  // 3 s at 30 fps, every frame a new hue
  auto run = snipreel(root.path(), {"--headless", source.string(), "--cut", "2.5", "--cut", "1", "--save",
                                    "--screenshot", (root.path() / "shot.png").string()});
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 3u);
  // Quiet: the diagnostics go to the log, standard error stays empty.
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  struct Clip {
    const char* name;
    double seconds;
    int firstFrame;  // of the source
  } clips[] = {{"h264 0m00.00s-0m01.00s.mov", 1, 0},
               {"h264 0m01.00s-0m02.50s.mov", 1.5, 30},
               {"h264 0m02.50s-0m03.00s.mov", 0.5, 75}};
  EXPECT_EQ(temporaryFiles(root.path()), 0u);  // moved into the album, not copied
  for (size_t k = 0; k < 3; ++k) {
    fs::path clip = run.lines[k];
    EXPECT_EQ(clip, root.path() / "Videos" / "Snipreel" / clips[k].name) << k;
    ASSERT_TRUE(fs::exists(clip)) << clip;
    auto asset = platform::Asset::assetWithURL(clip.string(), true);
    EXPECT_TRUE(asset->hasVideo() && asset->hasAudio()) << k;
    EXPECT_NEAR(asset->duration().seconds(), clips[k].seconds, 0.05) << k;
    // The first picture the clip shows, through the media layer and through the ffmpeg program.
    auto expected = media_testing::referenceFrame(source, clips[k].firstFrame, 320, 240);
    platform::ImageGenerator generator(asset);
    auto first = generator.copyImageAtTime(platform::MediaTime::zero());
    ASSERT_TRUE(first) << k << " " << first.reason();
    EXPECT_LT(media_testing::meanDifference((*first)->pixels(), expected), 3.0) << k;
    auto decoded = media_testing::referenceFrame(clip, 0, 320, 240);
    EXPECT_LT(media_testing::meanDifference(decoded, expected), 3.0) << k;
  }
  EXPECT_GT(fs::file_size(root.path() / "shot.png"), 1000u);

  // A second save in the same sandbox is as quiet (the editor's second opening asks for a store
  // review, which is a diagnostic, not a message).
  auto again = snipreel(root.path(), {"--headless", source.string(), "--cut", "2", "--save"});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(again.lines.size(), 2u);
  EXPECT_TRUE(again.errors.empty()) << again.errors.front();
}

TEST(SnipreelHeadless, BadInputEndsWithAReasonAndAStatus) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  const auto& m = *media_testing::movies();
  struct Case {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {{"--headless", m.notAMovie.string(), "--cut", "1", "--save"}, 1},
      {{"--headless", "/nonexistent/movie.mp4", "--save"}, 1},
      {{"--headless", m.h264.string(), "--save"}, 1},                     // nothing to save without a cut
      {{"--headless", m.h264.string(), "--cut", "9", "--save"}, 2},       // after the end
      {{"--headless", m.h264.string(), "--cut", "soon", "--save"}, 2},    // not a time
      {{"--headless", m.audioOnly.string(), "--cut", "1", "--save"}, 1},  // sound only: nothing to cut
      {{"--headless"}, 2},
      {{"--frobnicate"}, 2},
  };
  for (const auto& c : cases) {
    testing_support::TempDir root;
    auto run = snipreel(root.path(), c.arguments);
    std::string said;
    for (const auto& argument : c.arguments) said += argument + " ";
    EXPECT_EQ(run.status, c.status) << said;
    EXPECT_FALSE(run.errors.empty()) << said;  // the reason
    EXPECT_FALSE(fs::exists(root.path() / "Videos" / "Snipreel")) << said;
  }
  testing_support::TempDir root;
  auto run = snipreel(root.path(), {"--headless", m.notAMovie.string()});
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0],
            "snipreel: " + m.notAMovie.string() + " cannot be opened: it is not a movie (its format is unknown)");
}

// A source cut off in the middle: the clip across the break holds what the source still has, the
// clip after it holds nothing and is not made; the program names both, says why, counts only
// the clips saved and ends with status 1.
TEST(SnipreelHeadless, ADamagedSourceNamesTheShortAndTheLostClip) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  testing_support::TempDir root;
  auto run = snipreel(
      root.path(), {"--headless", media_testing::movies()->truncated.string(), "--cut", "1", "--cut", "2.5", "--save"});
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.lines.size(), 2u);  // the whole first clip and the short second one
  ASSERT_EQ(run.errors.size(), 3u);
  EXPECT_EQ(
      run.errors[0].rfind("snipreel: Clip 2 (truncated 0m01.00s-0m02.50s) is short: the source is cut off at ", 0), 0u)
      << run.errors[0];
  EXPECT_EQ(
      run.errors[1].rfind("snipreel: Clip 3 (truncated 0m02.50s-0m03.00s) was not saved: the source is cut off at ", 0),
      0u)
      << run.errors[1];
  EXPECT_NE(run.errors[1].find(", before the clip's start (2.50 s)"), std::string::npos) << run.errors[1];
  EXPECT_EQ(run.errors[2], "snipreel: saved 2 of 3 clips");
  auto clip = platform::Asset::assetWithURL(run.lines[1], true);
  EXPECT_LT(clip->duration().seconds(), 1.0);  // not the 1.5 s the span asked for
  EXPECT_EQ(temporaryFiles(root.path()), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / "Videos" / "Snipreel"), fs::directory_iterator()), 2);
}

// What a run killed in the middle of a save left (clips in the temporary folder, under their own
// names from older versions or under temporary ones; a partial album copy) is removed at the next
// launch; a save still running in another process keeps its files, and the user's own stay.
TEST(SnipreelHeadless, LeftoversOfAnEndedRunAreRemovedAtLaunch) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  testing_support::TempDir root;
  pid_t ended = ::fork();  // a process id that no longer runs
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  std::string gone = ".part-" + std::to_string(ended), running = ".part-" + std::to_string(::getpid());
  fs::path tmp = root.path() / "sandbox" / "org.snipreel.Snipreel" / "tmp";
  fs::path album = root.path() / "Videos" / "Snipreel";
  fs::create_directories(tmp);
  fs::create_directories(album);
  for (const fs::path& file :
       {tmp / "Beach 0m00.00s-0m03.50s.mov", tmp / (".Beach 0m03.50s-0m07.00s.mov" + gone),
        tmp / (".Other 0m00.00s-0m01.00s.mov" + running), album / (".Beach 0m00.00s-0m03.50s.mov" + gone),
        album / (".Other 0m00.00s-0m01.00s.mov" + running), album / "Mine.mov"}) {
    std::ofstream(file) << "partial";
  }
  auto run = snipreel(root.path(), {"--headless", media_testing::movies()->h264.string(), "--cut", "1", "--save"});
  ASSERT_EQ(run.status, 0);
  auto names = [](const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(names(tmp), std::vector<std::string>{".Other 0m00.00s-0m01.00s.mov" + running});
  EXPECT_EQ(names(album), (std::vector<std::string>{".Other 0m00.00s-0m01.00s.mov" + running, "Mine.mov",
                                                    "h264 0m00.00s-0m01.00s.mov", "h264 0m01.00s-0m03.00s.mov"}));
}

// Times on the command line as a clock shows them; cuts without --save save nothing and say so;
// --from-file-start counts from the file's start time, as the ffmpeg program does (an MPEG-TS
// file's sound here begins 10 ms before its picture).
TEST(SnipreelHeadless, CutTimesInClockFormatsAndFromTheFileStart) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  const auto& m = *media_testing::movies();
  {
    testing_support::TempDir root;
    auto run =
        snipreel(root.path(), {"--headless", m.longer.string(), "--cut", "0:02.5", "--cut", "0:00:07", "--save"});
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(fs::path(run.lines[1]).filename(), "longer 0m02.50s-0m07.00s.mov");
  }
  {
    testing_support::TempDir root;
    auto run = snipreel(root.path(), {"--headless", m.longer.string(), "--cut", "2", "--cut", "4"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(run.errors, std::vector<std::string>{"snipreel: nothing was saved: give --save to save the clips"});
    EXPECT_FALSE(fs::exists(root.path() / "Videos" / "Snipreel"));
  }
  if (m.ts.empty()) return;
  auto frames = media_testing::shownFrameHashes(m.ts);
  ASSERT_EQ(frames.size(), 120u);
  for (bool fromFileStart : {false, true}) {
    testing_support::TempDir root;
    std::vector<std::string> arguments{"--headless", m.ts.string(), "--cut", "1.005", "--save"};
    if (fromFileStart) arguments.push_back("--from-file-start");
    auto run = snipreel(root.path(), arguments);
    ASSERT_EQ(run.status, 0) << fromFileStart;
    ASSERT_EQ(run.lines.size(), 2u);
    // The ffmpeg program shows a clip from its first frame that begins at the cut or later: 1.005 s
    // after the first picture that is frame 31 (1.033 s); 1.005 s after the file's start, 0.995 s
    // after the first picture, frame 30 (1 s).
    EXPECT_EQ(media_testing::shownFrameHashes(run.lines[1]).front(), frames[fromFileStart ? 30 : 31]) << fromFileStart;
  }
}

// Cuts on a boundary are not recorded (and said so); codecs no file can hold are refused before
// anything is written.
TEST(SnipreelHeadless, RefusedCutsAndCodecsAreSaid) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  const auto& m = *media_testing::movies();
  {
    testing_support::TempDir root;
    auto run = snipreel(root.path(), {"--headless", m.h264.string(), "--cut", "0", "--cut", "1.5", "--cut", "1.5",
                                      "--cut", "3", "--save"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines.size(), 2u);
    ASSERT_EQ(run.errors.size(), 3u);
    for (const char* cut : {"0", "1.5", "3"}) {
      bool said = std::any_of(run.errors.begin(), run.errors.end(), [&](const std::string& line) {
        return line == std::string("snipreel: the cut at ") + cut +
                           " s is not recorded: it equals a boundary (the start, an earlier cut or the end)";
      });
      EXPECT_TRUE(said) << cut;
    }
  }
  if (!m.vp8Vorbis.empty()) {
    testing_support::TempDir root;
    auto run = snipreel(root.path(), {"--headless", m.vp8Vorbis.string(), "--cut", "1", "--save"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.lines.empty());
    ASSERT_FALSE(run.errors.empty());
    EXPECT_EQ(run.errors[0],
              "snipreel: This movie cannot be cut without re-encoding: its video codec vp8 and its sound codec vorbis "
              "cannot be copied into a QuickTime movie or an MP4 file");
    EXPECT_FALSE(fs::exists(root.path() / "Videos" / "Snipreel"));
    EXPECT_EQ(temporaryFiles(root.path()), 0u);
  }
}

// The sandbox and the videos folder on tiny file systems of their own (a private mount
// namespace): exports or album copies run out of space. Skipped where namespaces are refused.
TEST(SnipreelHeadless, AFullDiskFailsTheSaveWithoutHangingOrLeavingParts) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  if (testing_support::runProgram({"unshare", "-m", "true"}).status != 0) {
    GTEST_SKIP() << "mount namespaces are refused here";
  }
  struct Case {
    const char* sandbox;  // the size of the sandbox's file system; none: the test's own folder
    const char* videos;   // the size of the videos folder's; none: the sandbox's
    int clips;            // complete clips in the album afterwards
    const char* what;
  } cases[] = {{"64k", nullptr, 0, "no segment fits"},
               {"560k", nullptr, 1, "the first clip fits and moves into the album, the second does not fit"},
               {nullptr, "64k", 0, "every clip is made, no album copy fits (another file system)"}};
  for (const auto& c : cases) {
    testing_support::TempDir root;
    fs::path disk = root.path() / "disk", videosDisk = root.path() / "videos-disk";
    fs::create_directories(disk);
    fs::create_directories(videosDisk);
    fs::path sandbox = disk / "sandbox", videos = (c.videos ? videosDisk : disk) / "Videos";
    std::string mounts;
    if (c.sandbox)
      mounts += "mount -t tmpfs -o size=" + std::string(c.sandbox) + " tmpfs '" + disk.string() + "' || exit 97\n";
    if (c.videos)
      mounts += "mount -t tmpfs -o size=" + std::string(c.videos) + " tmpfs '" + videosDisk.string() + "' || exit 97\n";
    // The steps run in a script of their own, inside the private mount namespace.
    fs::path script = root.path() / "run.sh";
    std::ofstream(script) << mounts << "true\n"
                          << "PLATFORM_SANDBOX_ROOT='" << sandbox.string() << "' PLATFORM_VIDEOS_DIR='"
                          << videos.string() << "' SDL_AUDIODRIVER=dummy '" << SNIPREEL_PROGRAM << "' --headless '"
                          << media_testing::movies()->longer.string() << "' --cut 5 --save >/dev/null 2>&1\n"
                          << "status=$?\n"
                          << "[ \"$(find '" << videos.string() << "' -name '*.mov' 2>/dev/null | wc -l)\" = " << c.clips
                          << " ] || exit 98\n"
                          << "[ -z \"$(ls -A '" << (sandbox / "org.snipreel.Snipreel" / "tmp").string()
                          << "' 2>/dev/null)\" ] || exit 99\n"
                          << "exit $status\n";
    auto run = testing_support::runProgram({"unshare", "-m", "sh", script.string()});
    // 98: a partial (or missing) clip in the album; 99: a clip stayed in the temporary folder.
    EXPECT_EQ(run.status, 1) << c.what << "\n" << run.err;
  }
}

// What the program keeps for itself (its container, the library's stores and settings, its
// temporary folder) is private whatever the umask; the clips are the user's documents and follow
// it.
TEST(SnipreelHeadless, ItsOwnFilesArePrivateAndTheClipsFollowTheUmask) {
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    testing_support::TempDir root;
    mode_t previous = ::umask(mask);
    // A collection host (port 9, where nothing listens) so that the library starts and keeps its
    // files.
    auto run = testing_support::runProgram(
        {SNIPREEL_PROGRAM, "--headless", media_testing::movies()->h264.string(), "--cut", "1", "--save"},
        {{"PLATFORM_SANDBOX_ROOT", (root.path() / "sandbox").string()},
         {"PLATFORM_VIDEOS_DIR", (root.path() / "Videos").string()},
         {"LARKSPUR_COLLECTOR", "127.0.0.1:9"},
         {"SDL_AUDIODRIVER", "dummy"}});
    ::umask(previous);
    ASSERT_EQ(run.status, 0) << run.err;
    size_t looked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root.path() / "sandbox")) {
      auto others = entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all);
      EXPECT_EQ(others, fs::perms::none) << entry.path();
      ++looked;
    }
    EXPECT_GT(looked, 5u);
    size_t clips = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root.path() / "Videos")) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(static_cast<mode_t>(entry.status().permissions()), 0666 & ~mask) << entry.path();
      ++clips;
    }
    EXPECT_EQ(clips, 2u);
  }
}
