#pragma once
// The headless mode, for scripts and automation:
//
//   snipreel --headless FILE [--cut SECONDS]... [--save] [--screenshot PNG]
//
// drives the real editor without a window: it opens FILE, moves the handle to each cut time as
// playback would and presses cut, then presses save, waits for the export to end and prints one
// line per saved clip with its path in the album. A cut that equals a boundary (0, an earlier cut,
// the end) is not recorded, as in the window, and said so. Exit status: 0 when every clip was
// saved whole (or nothing was asked to be saved), 1 when something failed or a clip is short
// (standard error names each such clip and why), 2 for a wrong command line.

#include <optional>
#include <string>
#include <vector>

struct HeadlessOptions {
  std::string file;
  std::vector<double> cuts;
  bool save = false;
  std::string screenshot;
};

// The options after "--headless"; nothing, with the reason, for a wrong command line.
std::optional<HeadlessOptions> parseHeadlessArguments(const std::vector<std::string>& arguments, std::string* error);

int runHeadless(const HeadlessOptions& options);
