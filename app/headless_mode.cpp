#include "app/headless_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/app_delegate.h"
#include "app/clip_saver.h"
#include "app/usage_reporting.h"
#include "app/video.h"
#include "app/video_controller.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/media/asset.h"
#include "platform/ui/application.h"
#include "platform/ui/headless_screen.h"

namespace {

// Runs the main loop (real time) until `done` holds or `seconds` pass.
bool runUntil(const std::function<bool()>& done, double seconds) {
  double deadline = platform::Clock::monotonicSeconds() + seconds;
  while (!done()) {
    if (platform::Clock::monotonicSeconds() > deadline) return false;
    platform::RunLoop::main().runFor(0.02);
  }
  return true;
}

platform::Point centerInRoot(const platform::View& view) {
  return view.convertPoint({view.bounds().width() / 2, view.bounds().height() / 2}, nullptr);
}

// A number of `text` from `at` to `end` (digits, at most one point); nothing when it is not one.
std::optional<double> number(const std::string& text, size_t at, size_t end, bool fraction) {
  std::string part = text.substr(at, end - at);
  if (part.empty() || part.find_first_not_of(fraction ? "0123456789." : "0123456789") != std::string::npos ||
      std::count(part.begin(), part.end(), '.') > 1 || part == ".") {
    return std::nullopt;
  }
  return std::strtod(part.c_str(), nullptr);
}

}  // namespace

std::optional<double> parseTime(const std::string& text) {
  // Seconds, or up to two units before them: "S", "M:SS", "H:MM:SS", each with a fraction on the
  // seconds. The first unit may be as large as it likes ("72:00.5"), the others stay below 60.
  std::vector<size_t> colons;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':') colons.push_back(i);
  }
  if (colons.size() > 2) return std::nullopt;
  size_t secondsAt = colons.empty() ? 0 : colons.back() + 1;
  auto seconds = number(text, secondsAt, text.size(), true);
  auto digit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  if (!seconds || (!colons.empty() && (*seconds >= 60 || !digit(secondsAt) || !digit(secondsAt + 1) ||
                                       (secondsAt + 2 < text.size() && text[secondsAt + 2] != '.')))) {
    return std::nullopt;  // "1:5" is not a time; "1:05" is
  }
  double total = *seconds, unit = 60;
  size_t end = colons.empty() ? 0 : colons.back();
  for (size_t i = colons.size(); i-- > 0; unit *= 60) {
    size_t from = i == 0 ? 0 : colons[i - 1] + 1;
    auto value = number(text, from, end, false);
    if (!value || (i > 0 && (*value >= 60 || end - from != 2))) return std::nullopt;
    total += *value * unit;
    end = i == 0 ? 0 : colons[i - 1];
  }
  if (!std::isfinite(total) || total > 1e9) return std::nullopt;
  return total;
}

std::optional<HeadlessOptions> parseHeadlessArguments(const std::vector<std::string>& arguments, std::string* error) {
  HeadlessOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    bool hasValue = i + 1 < arguments.size();
    if (argument == "--cut") {
      auto seconds = hasValue ? parseTime(arguments[i + 1]) : std::nullopt;
      if (!seconds) {
        *error = "--cut needs a time: seconds (72.5), minutes and seconds (1:12.5) or hours too (1:01:12.5)";
        return std::nullopt;
      }
      options.cuts.push_back(*seconds);
      ++i;
    } else if (argument == "--save") {
      options.save = true;
    } else if (argument == "--from-file-start") {
      options.fromFileStart = true;
    } else if (argument == "--screenshot") {
      if (!hasValue) {
        *error = "--screenshot needs a file name";
        return std::nullopt;
      }
      options.screenshot = arguments[++i];
    } else if (!argument.empty() && argument[0] == '-') {
      *error = "unknown option " + argument;
      return std::nullopt;
    } else if (options.file.empty()) {
      options.file = argument;
    } else {
      *error = "only one movie can be opened";
      return std::nullopt;
    }
  }
  if (options.file.empty()) {
    *error = "no movie given";
    return std::nullopt;
  }
  return options;
}

namespace {

// Saves the clips between `boundaries` without building any screen; the report once done.
SaveReport saveWithoutScreens(const std::string& file, const std::shared_ptr<platform::Asset>& asset,
                              const std::vector<double>& boundaries) {
  auto saver = ClipSaver::make(file, asset, boundaries);
  saver->start();
  runUntil([&] { return saver->report().finished; }, 24 * 3600);
  reportClipsSaved(static_cast<int>(saver->report().albumPaths.size()), saver->report().segments);
  return saver->report();
}

// Builds the editor in a headless screen, presses cut at each of `cuts` and, with `save`, save;
// draws it into `screenshot` at the end. The save's report, when one was made.
std::optional<SaveReport> runEditor(const HeadlessOptions& options, const std::vector<float>& cuts, int* status) {
  AppDelegate delegate;
  delegate.didFinishLaunchingWithOptions(platform::Value::object());
  platform::HeadlessScreen screen(*delegate.window, 2);
  platform::Application::shared().becomeActive();
  if (!delegate.openURL(options.file)) {
    std::fprintf(stderr, "snipreel: cannot open %s\n", options.file.c_str());
    *status = 1;
    return std::nullopt;
  }
  auto editor = delegate.editor();
  auto slider = editor->slider();
  runUntil([&] { return static_cast<int>(slider->bgView()->subviews().size()) >= slider->thumbnailCount(); }, 60);
  screen.window().layoutIfNeeded();
  for (float cut : cuts) {
    // As a playback tick would: the handle moves, the label follows.
    slider->setCurrentTime(cut);
    screen.tap(centerInRoot(*editor->splitButton()));
  }
  std::optional<SaveReport> report;
  if (options.save) {
    screen.tap(centerInRoot(*editor->saveButton()));
    runUntil([&] { return editor->saveReport().finished; }, 24 * 3600);
    runUntil([] { return false; }, 0.6);  // the overlay's fade and the alert
    report = editor->saveReport();
  }
  auto png = screen.renderPng();
  std::ofstream out(options.screenshot, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out) {
    std::fprintf(stderr, "snipreel: cannot write the screenshot %s\n", options.screenshot.c_str());
    *status = 1;
  }
  return report;
}

}  // namespace

int runHeadless(const HeadlessOptions& options) {
  Video::removeLeftovers();
  auto asset = platform::Asset::assetWithURL(options.file);
  if (!asset->isReadable() || asset->duration().seconds() <= 0) {
    std::fprintf(stderr, "snipreel: %s cannot be opened: %s\n", options.file.c_str(),
                 asset->isReadable() ? "it has no length" : asset->failureReason().c_str());
    return 1;
  }
  // Refused now, as the window refuses it when it is opened.
  if (auto why = Video::whyCannotCut(asset)) {
    std::fprintf(stderr, "snipreel: %s\n", why->c_str());
    return 1;
  }
  double duration = asset->duration().seconds();
  double shift = options.fromFileStart ? asset->startOffset() : 0;
  std::vector<float> cuts;
  for (double given : options.cuts) {
    double cut = given - shift;
    if (cut > duration || cut < 0) {
      std::fprintf(stderr, "snipreel: the cut at %g s lies %s the movie (0 to %.3f s%s)\n", given,
                   cut < 0 ? "before" : "after the end of", duration + shift,
                   options.fromFileStart ? " from the file's start" : "");
      return 2;
    }
    // The strip holds its times in single precision; a boundary again makes no clip.
    auto time = static_cast<float>(cut);
    if (Video::repeatsBoundary(static_cast<double>(time), duration, cuts)) {
      std::fprintf(stderr,
                   "snipreel: the cut at %g s is not recorded: it equals a boundary (the start, an earlier cut "
                   "or the end)\n",
                   given);
      continue;
    }
    cuts.push_back(time);
  }
  if (options.save && cuts.empty()) {
    std::fprintf(stderr, "snipreel: nothing to save without a cut (give --cut)\n");
    return 1;
  }

  int status = 0;
  std::optional<SaveReport> report;
  if (!options.screenshot.empty()) {
    report = runEditor(options, cuts, &status);
  } else {
    // Nothing to show: no screen is built, no picture decoded; the session and the events are
    // reported as the window reports them.
    startUsageReporting();
    platform::Application::shared().becomeActive();
    reportMovieOpened(options.file, duration);
    if (options.save) {
      std::vector<double> boundaries{0.0};
      std::vector<float> sorted = cuts;
      std::sort(sorted.begin(), sorted.end());
      for (float cut : sorted) boundaries.push_back(static_cast<double>(cut));
      boundaries.push_back(duration);
      report = saveWithoutScreens(options.file, asset, boundaries);
    }
  }
  if (report) {
    for (const auto& path : report->albumPaths) std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    // Every clip not saved, or shorter than its span (a damaged source), is named with the reason.
    for (const auto& problem : report->problems) std::fprintf(stderr, "snipreel: %s\n", problem.c_str());
    for (const auto& track : report->leftOut)
      std::fprintf(stderr, "snipreel: left out of the clips: %s\n", track.c_str());
    if (!report->problems.empty() || static_cast<int>(report->albumPaths.size()) != report->segments) {
      std::fprintf(stderr, "snipreel: saved %zu of %d clips\n", report->albumPaths.size(), report->segments);
      status = 1;
    }
  } else if (!options.cuts.empty() && !options.save) {
    std::fprintf(stderr, "snipreel: nothing was saved: give --save to save the clips\n");
  }
  // The session ends here; what it recorded is sent before the program goes.
  platform::Application::shared().resignActive();
  if (!deliverUsageReports(10)) {
    std::fprintf(stderr, "snipreel: the usage report could not be sent now; it is sent on the next run\n");
  }
  platform::Application::shared().terminate();
  return status;
}
