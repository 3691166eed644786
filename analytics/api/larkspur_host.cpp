#include "analytics/api/larkspur_host.h"

#include <future>
#include <thread>

#include "analytics/common/lk_collection_hosts.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/store/lk_ua_db.h"
#include "analytics/store/lk_uc_db.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/ui/application.h"

namespace larkspur::host {

void applicationDidBecomeActive() { platform::Application::shared().becomeActive(); }

void applicationWillResignActive() { platform::Application::shared().resignActive(); }

void applicationWillTerminate() { platform::Application::shared().terminate(); }

void runMainLoop() { platform::RunLoop::main().run(); }

void stopMainLoop() { platform::RunLoop::main().stop(); }

void startMainLoopThread() {
  std::promise<void> designated;
  std::thread([&designated] {
    platform::DispatchQueue::designateMainThread();
    designated.set_value();
    platform::RunLoop::main().run();
  }).detach();
  designated.get_future().wait();
}

void waitUntilRecorded() {
  // Lifecycle and sign-in work passes through the main queue before it reaches the work queue.
  if (platform::DispatchQueue::isMainThread()) {
    platform::RunLoop::main().runUntilIdle();
  } else {
    platform::DispatchQueue::main()->sync([] {});
  }
  LKWorkDispatch::waitUntilIdle();
}

namespace {

bool nothingWaits() {
  LKWorkDispatch::waitUntilIdle();
  auto& store = LKUaDB::sharedInstance();
  bool outboxEmpty = !LKEnvelopeBuild::sharedInstance().jobRunning() && LKFileUtility::envelopeFiles().empty() &&
                     LKFileUtility::envelopeFilesWithSubFolder("sessionstart").empty();
  return outboxEmpty && LKUcDB::sharedInstance().rowCountInTable("__ct") == 0 && store.rowCountInTable("__et") == 0 &&
         store.rowCountInTable("__er") == 0 && store.loadSdTable("").empty();
}

}  // namespace

bool deliverEverything(double seconds) {
  bool onMainThread = platform::DispatchQueue::isMainThread();
  double deadline = platform::Clock::monotonicSeconds() + seconds, nextAsk = 0;
  while (platform::Clock::monotonicSeconds() < deadline) {
    if (onMainThread) {
      platform::RunLoop::main().runFor(0.05);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (nothingWaits()) return true;
    if (platform::Clock::monotonicSeconds() >= nextAsk) {
      LKWorkDispatch::sendEvent(platform::Value{{"lkIdleFrom", "lkAppActivate"}}, kLKTypeCollect, nullptr);
      nextAsk = platform::Clock::monotonicSeconds() + 0.5;
    }
  }
  return false;
}

bool collectorConfigured() { return !LKCollectionHosts::current().primary.empty(); }

}  // namespace larkspur::host
