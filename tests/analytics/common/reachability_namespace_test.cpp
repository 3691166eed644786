// Moves a real network interface up and down inside a network namespace made for the test and
// watches the library's network status and notifications follow. Needs permission to make a
// namespace (root, or user namespaces); skipped with a message where that is refused.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_utils.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

using namespace larkspur;

namespace {

constexpr int kCannotMakeNamespace = 77;
constexpr int kCannotMakeInterface = 78;

// Runs the main run loop until the last posted status is `status` (or 10 seconds pass).
bool waitForStatus(const std::vector<int>& posted, int status) {
  double deadline = platform::Clock::monotonicSeconds() + 10;
  while (platform::Clock::monotonicSeconds() < deadline) {
    if (!posted.empty() && posted.back() == status) return true;
    platform::RunLoop::main().runFor(0.05);
  }
  return false;
}

// Runs the ip program; true when it succeeded.
bool ip(const std::vector<std::string>& arguments) {
  return testing_support::runProgram(testing_support::commandLine("ip", arguments)).status == 0;
}

int runInNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) return kCannotMakeNamespace;
  if (!ip({"link", "add", "lkv0", "type", "veth", "peer", "name", "lkv1"})) return kCannotMakeInterface;

  std::vector<int> posted;
  platform::NotificationCenter::defaultCenter().addObserver(
      kLKReachabilityChangedNotificationFromLKCommon, nullptr,
      [&](const platform::Notification& n) { posted.push_back(n.userInfo.value("status", -1)); });
  auto& cache = LKConfigureCache::sharedInstance();  // starts watching the network
  if (cache.eNetStatus() != 0 || !waitForStatus(posted, 0) || posted != std::vector<int>{0}) return 10;

  if (!ip({"addr", "add", "169.254.10.1/16", "dev", "lkv0"}) || !ip({"link", "set", "lkv0", "up"}) ||
      !ip({"link", "set", "lkv1", "up"})) {
    return kCannotMakeInterface;
  }
  if (!waitForStatus(posted, 1)) return 11;
  if (cache.eNetStatus() != 1 || LKUtils::accessStatus() != 1) return 12;

  if (!ip({"link", "set", "lkv0", "down"})) return kCannotMakeInterface;
  if (!waitForStatus(posted, 0)) return 13;
  if (cache.eNetStatus() != 0) return 14;
  return 0;
}

}  // namespace

TEST(ReachabilityInANamespace, StatusAndNotificationsFollowTheInterface) {
  testing_support::TempSandbox sandbox;
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(runInNamespace());
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  int code = WEXITSTATUS(status);
  if (code == kCannotMakeNamespace) GTEST_SKIP() << "network namespaces cannot be made here (unshare refused)";
  if (code == kCannotMakeInterface) GTEST_SKIP() << "a veth interface cannot be made here (ip link add failed)";
  EXPECT_EQ(code, 0) << "step that failed: 10 initial status, 11/12 up, 13/14 down";
}
