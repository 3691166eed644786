// snipreel: the video splitter. With a display it opens its window (and the movie given, if
// any); "--headless" drives the editor without one (see headless_mode.h).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/headless_mode.h"
#include "platform/foundation/bundle.h"
#include "platform/ui/application_main.h"

namespace {

void printUsage() {
  std::printf(
      "usage: snipreel [MOVIE]\n"
      "       snipreel --headless MOVIE [--cut SECONDS]... [--save] [--screenshot PNG]\n"
      "       snipreel --version\n"
      "In the window: space plays or pauses, c cuts at the handle, z undoes the last cut,\n"
      "s saves the clips into the album, escape closes the movie. Drop a movie to open it.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty()) {
    const std::string& first = arguments.front();
    if (first == "--version") {
      auto& bundle = platform::Bundle::mainBundle();
      std::printf("%s %s (%s)\n", bundle.displayName().c_str(), bundle.shortVersion().c_str(),
                  bundle.bundleIdentifier().c_str());
      return 0;
    }
    if (first == "--help" || first == "-h") {
      printUsage();
      return 0;
    }
    if (first == "--headless") {
      ::setenv("SDL_AUDIODRIVER", "dummy", 0);  // nothing is played: no sound device is wanted
      std::string error;
      auto options = parseHeadlessArguments({arguments.begin() + 1, arguments.end()}, &error);
      if (!options) {
        std::fprintf(stderr, "snipreel: %s\n", error.c_str());
        printUsage();
        return 2;
      }
      return runHeadless(*options);
    }
    if (first[0] == '-') {
      std::fprintf(stderr, "snipreel: unknown option %s\n", first.c_str());
      printUsage();
      return 2;
    }
  }
  return platform::ApplicationMain(argc, argv, [] { return std::make_shared<AppDelegate>(); });
}
