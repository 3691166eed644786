// Moves a real network interface up and down inside a network namespace made for the test and
// watches the library's network status and notifications follow; and asks a machine with no
// network at all to deliver. Needs permission to make a namespace (root, or user namespaces);
// skipped with a message where that is refused.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analytics/api/larkspur_host.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_utils.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "tests/analytics/fake_log_manager.h"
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

// A fresh namespace has only its loopback interface, and that is down: no network at all.
int deliverWithoutANetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return kCannotMakeNamespace;
  ::setenv("LARKSPUR_COLLECTOR", "https://192.0.2.1:8443", 1);
  library_testing::FakeLogManager log(true, true);
  if (larkspur::host::deliverEverything(30)) return 20;
  // It answered at once and said why, instead of asking for 30 seconds.
  if (!log.logged("common_deliver_error2") || log.logged("common_deliver_error3")) return 21;
  return 0;
}

int inChild(int (*steps)()) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(steps());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ReachabilityInANamespace, DeliveryAnswersAtOnceWithoutANetwork) {
  testing_support::TempSandbox sandbox;
  int code = inChild(deliverWithoutANetwork);
  if (code == kCannotMakeNamespace) GTEST_SKIP() << "network namespaces cannot be made here (unshare refused)";
  EXPECT_EQ(code, 0) << "20: it claimed delivery, 21: it did not say why or waited";
}

TEST(ReachabilityInANamespace, StatusAndNotificationsFollowTheInterface) {
  testing_support::TempSandbox sandbox;
  int code = inChild(runInNamespace);
  ASSERT_NE(code, -1) << "the child did not end normally";
  if (code == kCannotMakeNamespace) GTEST_SKIP() << "network namespaces cannot be made here (unshare refused)";
  if (code == kCannotMakeInterface) GTEST_SKIP() << "a veth interface cannot be made here (ip link add failed)";
  EXPECT_EQ(code, 0) << "step that failed: 10 initial status, 11/12 up, 13/14 down";
}
