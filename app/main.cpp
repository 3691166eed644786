// snipreel: the video splitter. Until the editor lands, it starts the platform, reports what it
// found (bundle facts, container) and returns.

#include <cstdio>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/user_defaults.h"

int main() {
  auto& bundle = platform::Bundle::mainBundle();
  auto& defaults = platform::UserDefaults::standardUserDefaults();
  defaults.setInteger(defaults.integerForKey("launchCount") + 1, "launchCount");

  platform::DispatchQueue::main()->async([&] {
    std::printf("%s %s (%s)\n", bundle.displayName().c_str(), bundle.shortVersion().c_str(),
                bundle.bundleIdentifier().c_str());
    std::printf("container: %s\n", platform::Sandbox::homeDirectory().c_str());
    std::printf("launches: %lld\n", static_cast<long long>(defaults.integerForKey("launchCount")));
    platform::RunLoop::main().stop();
  });
  platform::RunLoop::main().run();
  return 0;
}
