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
      "       snipreel --headless MOVIE [--cut TIME]... [--save] [--from-file-start] [--screenshot PNG]\n"
      "       snipreel --version\n"
      "In the window: space plays or pauses, c cuts at the handle, z undoes the last cut, s saves the\n"
      "clips into the album, escape closes the movie (asking first when cuts are not saved) or stops a\n"
      "save. Left and right step one frame, with shift one second; home and end go to the ends; comma\n"
      "and period go to the previous and next cut; + and - zoom the strip around the handle, 0 shows\n"
      "the whole movie. Drop a movie on the window to open it.\n"
      "\n"
      "--headless cuts MOVIE without a window: each --cut as the cut button would, --save as the save\n"
      "button (one line per clip saved; exit status 1 when a clip was not saved or is short), and\n"
      "--screenshot draws the editor into a PNG (only then is anything drawn or decoded).\n"
      "TIME is seconds (72.5), minutes and seconds (1:12.5) or hours, minutes and seconds (1:01:12.5),\n"
      "counted from the movie's first picture, as the window's times are. ffmpeg and mpv count from the\n"
      "file's start time, which lies earlier when the sound begins before the picture: by nothing in\n"
      "most MP4 and Matroska files, by a few tenths of a second (at most a second or two) in MPEG-TS and\n"
      "MPEG-PS files. With --from-file-start, TIME counts from the file's start time, as theirs do.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Drops the program name; only the first remaining argument is examined here, and later ones are
  // left to the chosen mode.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty()) {
    const std::string& first = arguments.front();
    // --version and --help print to standard output and return 0 before any window or headless
    // work begins.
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
      // Everything after --headless goes to the parser; when it fails, error holds the reason
      // printed below.
      auto options = parseHeadlessArguments({arguments.begin() + 1, arguments.end()}, &error);
      if (!options) {
        std::fprintf(stderr, "snipreel: %s\n", error.c_str());
        printUsage();
        return 2;
      }
      // The headless run's own status becomes the process's exit status.
      return runHeadless(*options);
    }
    // Any other argument starting with '-' is refused with status 2, so a misspelt option is not
    // opened as a movie.
    if (first[0] == '-') {
      std::fprintf(stderr, "snipreel: unknown option %s\n", first.c_str());
      printUsage();
      return 2;
    }
  }
  // Everything else, no arguments or a movie path, starts the windowed app with argc and argv
  // untouched; the lambda is the factory ApplicationMain gets for the AppDelegate.
  return platform::ApplicationMain(argc, argv, [] { return std::make_shared<AppDelegate>(); });
}
