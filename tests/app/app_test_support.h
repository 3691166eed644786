#pragma once
// What the application's tests share: the application's bundle (strings and images), a fresh
// sandbox and videos folder, virtual time, and running the main loop until something happens.

#include <chrono>
#include <functional>
#include <thread>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "tests/support/temp_dir.h"

namespace app_testing {

// Runs ready main-queue work (real time passes meanwhile for worker threads) until `done`.
inline bool runUntil(const std::function<bool()>& done, double realSeconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::RunLoop::main().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Moves virtual time in small steps, firing timers and delayed blocks on the way.
inline void advance(double seconds, double step = 0.01) {
  for (double done = 0; done + 1e-9 < seconds; done += step) {
    platform::ManualClock::advance(std::min(step, seconds - done));
    platform::RunLoop::main().runUntilIdle();
  }
}

// A fresh sandbox and videos folder, the application's bundle in English, the manual clock.
class AppEnvironment {
 public:
  AppEnvironment()
      : videos_(sandbox_.root().string() + "/Videos"),
        videosEnv_("PLATFORM_VIDEOS_DIR", videos_),
        audio_("SDL_AUDIODRIVER", "dummy") {
    platform::Bundle::setMainBundlePath(SNIPREEL_BUNDLE_DIR);
    platform::Bundle::setPreferredLanguages({"en"});
    platform::ManualClock::install();
  }
  ~AppEnvironment() {
    platform::RunLoop::main().runUntilIdle();
    if (platform::Clock::isManual()) platform::ManualClock::uninstall();
    platform::Bundle::setPreferredLanguages({});
  }
  const std::string& videos() const { return videos_; }

 private:
  testing_support::TempSandbox sandbox_;
  std::string videos_;
  testing_support::ScopedEnv videosEnv_;
  testing_support::ScopedEnv audio_;
};

}  // namespace app_testing
