#pragma once
// The headless mode, for scripts and automation:
//
//   snipreel --headless FILE [--cut TIME]... [--save] [--from-file-start] [--screenshot PNG]
//
// cuts FILE as the editor does, without a window: a cut that equals a boundary (0, an earlier cut,
// the end) is not recorded, as in the window, and said so; --save makes every clip, as the
// editor's save button does, and prints one line per saved clip with its path in the album.
// Times are seconds ("72.5"), minutes and seconds ("1:12.5") or hours, minutes and seconds
// ("1:00:12.5"), counted from the movie's first picture, or from the file's start time with
// --from-file-start. With --screenshot the real editor is built (thumbnails, cuts pressed, the
// save's alert) and drawn into the PNG; without it nothing is drawn or decoded. Exit status: 0
// when every clip was saved whole (or nothing was asked to be saved), 1 when something failed or
// a clip is short (standard error names each such clip and why), 2 for a wrong command line.

#include <optional>
#include <string>
#include <vector>

struct HeadlessOptions {
  std::string file;
  std::vector<double> cuts;
  bool save = false;
  bool fromFileStart = false;
  std::string screenshot;
};

// "72.5", "1:12.5", "1:00:12.5": seconds; nothing when the text is not such a time.
std::optional<double> parseTime(const std::string& text);

// The options after "--headless"; nothing, with the reason, for a wrong command line.
std::optional<HeadlessOptions> parseHeadlessArguments(const std::vector<std::string>& arguments, std::string* error);

int runHeadless(const HeadlessOptions& options);
