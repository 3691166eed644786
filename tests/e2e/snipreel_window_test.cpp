// The real snipreel program in a real window (under Xvfb in the test run): pointer clicks move
// the handle, cut and save, and the clips appear in the album folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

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
        id = testing_support::findWindow("^Snipreel$");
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
