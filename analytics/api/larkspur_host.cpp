#include "analytics/api/larkspur_host.h"

#include <future>
#include <thread>

#include "analytics/transport/lk_work_dispatch.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/run_loop.h"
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

}  // namespace larkspur::host
