// A host program for the records-at-the-edges tests: it starts the library, then runs the steps
// given as arguments, and ends the way the last step says, with no waiting of its own:
//   events:N        records N events (ids "e0", "e1", ...)
//   cycles:N        N quick activate/resign pairs from a thread of the host's own
//   activate, resign, terminate   the lifecycle hooks
//   sleep:MS        waits MS milliseconds
//   kill            ends the process at once with SIGKILL, as a crash or an operator would
//   deliver:N       sends everything waiting, for at most N seconds; exits with 3 when it could not
//   log             prints the library's messages from then on, on standard error
// The process then returns from main: ending it is the library's cue to keep what it accepted.

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "analytics/api/larkspur.h"

namespace {

void events(int count) {
  for (int i = 0; i < count; ++i) larkspur::Statly::event("e" + std::to_string(i));
}

void cycles(int count) {
  std::thread host([count] {
    for (int i = 0; i < count; ++i) {
      larkspur::host::applicationDidBecomeActive();
      larkspur::host::applicationWillResignActive();
    }
  });
  host.join();
}

}  // namespace

int main(int argc, char** argv) {
  larkspur::LKConfigure::initWithAppkey("edge-key", "edge");
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    auto colon = step.find(':');
    int count = colon == std::string::npos ? 0 : std::stoi(step.substr(colon + 1));
    std::string name = step.substr(0, colon);
    if (name == "events") events(count);
    if (name == "cycles") cycles(count);
    if (name == "activate") larkspur::host::applicationDidBecomeActive();
    if (name == "resign") larkspur::host::applicationWillResignActive();
    if (name == "terminate") larkspur::host::applicationWillTerminate();
    if (name == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(count));
    if (name == "kill") ::raise(SIGKILL);
    if (name == "deliver" && !larkspur::host::deliverEverything(count)) return 3;
    if (name == "log") larkspur::host::logToStandardError();
  }
  return 0;
}
