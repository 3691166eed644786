// The real snipreel program in a real window (under Xvfb in the test run): pointer clicks move
// the handle, cut and save, and the clips appear in the album folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/foundation/atomic_file.h"
#include "tests/support/movie_fixtures.h"
#include "tests/support/pointer_clicks.h"
#include "tests/support/temp_dir.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

bool waitFor(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

size_t filesIn(const fs::path& folder) {
  std::error_code error;
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder, error)) count += entry.is_regular_file();
  return count;
}

}  // namespace

TEST(SnipreelWindow, ClicksCutAndSaveIntoTheAlbum) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  testing_support::TempDir root;
  testing_support::ScopedEnv sandbox("PLATFORM_SANDBOX_ROOT", (root.path() / "sandbox").string());
  testing_support::ScopedEnv videos("PLATFORM_VIDEOS_DIR", (root.path() / "Videos").string());
  testing_support::ScopedEnv audio("SDL_AUDIODRIVER", "dummy");

  std::string movie = media_testing::movies()->longer.string();
  char* argv[] = {const_cast<char*>(SNIPREEL_PROGRAM), movie.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, SNIPREEL_PROGRAM, nullptr, nullptr, argv, environ), 0);

  std::string id;
  ASSERT_TRUE(waitFor(
      [&] {
        id = testing_support::findWindow("Snipreel$");
        return !id.empty();
      },
      20))
      << "the window never appeared";
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the editor opens on the first loop turn

  // One pixel per point on this screen: the strip's middle, then cut, then save.
  auto click = [&](int x, int y) {
    ASSERT_TRUE(testing_support::clickInWindow(id, x, y));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  click(187, 370);
  click(247, 485);
  click(187, 604);

  fs::path album = root.path() / "Videos" / "Snipreel";
  EXPECT_TRUE(waitFor([&] { return filesIn(album) == 2; }, 30)) << filesIn(album) << " clips in the album";

  ::kill(pid, SIGTERM);  // closes the window like a quit
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A quit signal ends a window that sits idle (nothing moves, nothing is due) at once, as closing
// it does; it used to wait for the next input to arrive.
TEST(SnipreelWindow, AQuitSignalEndsAnIdleWindowAtOnce) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  testing_support::TempDir root;
  testing_support::ScopedEnv sandbox("PLATFORM_SANDBOX_ROOT", (root.path() / "sandbox").string());
  testing_support::ScopedEnv videos("PLATFORM_VIDEOS_DIR", (root.path() / "Videos").string());
  testing_support::ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  std::string movie = media_testing::movies()->longer.string();
  char* argv[] = {const_cast<char*>(SNIPREEL_PROGRAM), movie.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, SNIPREEL_PROGRAM, nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(waitFor([&] { return !testing_support::findWindow("^Snipreel").empty(); }, 20));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the editor is open and idle

  ::kill(pid, SIGTERM);
  int status = 0;
  bool ended = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 1.0);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended) << "the window was still up a second after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Keys step the handle a frame (with shift a second) at a time, as the log shows; a larger
// window lays the editor out anew (the cut and save buttons are found at their new places) and
// the title bar names the movie.
TEST(SnipreelWindow, KeysStepTheHandleAndALargerWindowIsLaidOutAnew) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  if (!media_testing::movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  testing_support::TempDir root;
  testing_support::ScopedEnv sandbox("PLATFORM_SANDBOX_ROOT", (root.path() / "sandbox").string());
  testing_support::ScopedEnv videos("PLATFORM_VIDEOS_DIR", (root.path() / "Videos").string());
  testing_support::ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  testing_support::ScopedEnv debug("PLATFORM_LOG_LEVEL", "debug");  // the handle's moves are logged
  fs::path log = root.path() / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string movie = media_testing::movies()->longer.string();  // 30 frames a second, 10.6 s
  char* argv[] = {const_cast<char*>(SNIPREEL_PROGRAM), movie.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, SNIPREEL_PROGRAM, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::string id;
  ASSERT_TRUE(waitFor(
      [&] {
        id = testing_support::findWindow("^longer.mp4 - Snipreel$");
        return !id.empty();
      },
      20))
      << "no window titled after the movie";
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // The last time the handle was moved to, as logged.
  auto handleAt = [&] {
    std::string text = platform::readWholeFile(log).value_or("");
    size_t at = text.rfind("handle at ");
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + 10);
  };
  ASSERT_TRUE(testing_support::pressKeys(id, {"Right", "Right", "Right"}));
  EXPECT_TRUE(waitFor([&] { return std::abs(handleAt() - 0.1) < 1e-3; }, 5)) << handleAt();
  ASSERT_TRUE(testing_support::pressKeys(id, {"shift+Right", "Left"}));
  EXPECT_TRUE(waitFor([&] { return std::abs(handleAt() - (1.1 - 1.0 / 30)) < 1e-3; }, 5)) << handleAt();

  // 1200 x 760: the video area is 293 points high, the strip below it, the cut button at the
  // middle's right, the save button at the bottom.
  ASSERT_TRUE(testing_support::resizeWindow(id, 1200, 760));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto click = [&](int x, int y) {
    ASSERT_TRUE(testing_support::clickInWindow(id, x, y));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  click(600, 463);  // the strip's middle
  click(660, 578);  // cut
  click(600, 697);  // save
  fs::path album = root.path() / "Videos" / "Snipreel";
  EXPECT_TRUE(waitFor([&] { return filesIn(album) == 2; }, 30)) << filesIn(album) << " clips in the album";

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
