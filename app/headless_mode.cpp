#include "app/headless_mode.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/app_delegate.h"
#include "app/usage_reporting.h"
#include "app/video_controller.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/media/asset.h"
#include "platform/ui/application.h"
#include "platform/ui/headless_screen.h"

namespace {

std::optional<double> parseSeconds(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !(value >= 0) || value > 1e9) return std::nullopt;
  return value;
}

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

}  // namespace

std::optional<HeadlessOptions> parseHeadlessArguments(const std::vector<std::string>& arguments, std::string* error) {
  HeadlessOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    bool hasValue = i + 1 < arguments.size();
    if (argument == "--cut") {
      auto seconds = hasValue ? parseSeconds(arguments[i + 1]) : std::nullopt;
      if (!seconds) {
        *error = "--cut needs a time in seconds (for example 2.5)";
        return std::nullopt;
      }
      options.cuts.push_back(*seconds);
      ++i;
    } else if (argument == "--save") {
      options.save = true;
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

int runHeadless(const HeadlessOptions& options) {
  auto asset = platform::Asset::assetWithURL(options.file);
  if (!asset->isReadable() || asset->duration().seconds() <= 0) {
    std::fprintf(stderr, "snipreel: %s cannot be opened: %s\n", options.file.c_str(),
                 asset->isReadable() ? "it has no length" : asset->failureReason().c_str());
    return 1;
  }
  double duration = asset->duration().seconds();
  for (double cut : options.cuts) {
    if (cut > duration) {
      std::fprintf(stderr, "snipreel: cut at %g s lies after the end of the movie (%.3f s)\n", cut, duration);
      return 2;
    }
  }

  AppDelegate delegate;
  delegate.didFinishLaunchingWithOptions(platform::Value::object());
  platform::HeadlessScreen screen(*delegate.window, 2);
  platform::Application::shared().becomeActive();
  if (!delegate.openURL(options.file)) {
    std::fprintf(stderr, "snipreel: cannot open %s\n", options.file.c_str());
    return 1;
  }
  auto editor = delegate.editor();
  auto slider = editor->slider();
  runUntil([&] { return static_cast<int>(slider->bgView()->subviews().size()) >= slider->thumbnailCount(); }, 60);
  screen.window().layoutIfNeeded();

  for (double cut : options.cuts) {
    // As a playback tick would: the handle moves, the label follows.
    slider->setCurrentTime(static_cast<float>(cut));
    size_t before = slider->getAllSplits().size();
    screen.tap(centerInRoot(*editor->splitButton()));
    if (slider->getAllSplits().size() == before) {
      std::fprintf(stderr,
                   "snipreel: the cut at %g s is not recorded: it equals a boundary (the start, an earlier cut "
                   "or the end)\n",
                   cut);
    }
  }

  int status = 0;
  if (options.save) {
    if (!editor->saveButton()->isEnabled()) {
      std::fprintf(stderr, "snipreel: nothing to save without a cut (give --cut)\n");
      status = 1;
    } else {
      screen.tap(centerInRoot(*editor->saveButton()));
      runUntil([&] { return editor->saveReport().finished; }, 24 * 3600);
      runUntil([] { return false; }, 0.6);  // the overlay's fade and the alert
      const auto& report = editor->saveReport();
      for (const auto& path : report.albumPaths) std::printf("%s\n", path.c_str());
      std::fflush(stdout);
      // Every clip not saved, or shorter than its span (a damaged source), is named with the reason.
      for (const auto& problem : report.problems) std::fprintf(stderr, "snipreel: %s\n", problem.c_str());
      for (const auto& track : report.leftOut)
        std::fprintf(stderr, "snipreel: left out of the clips: %s\n", track.c_str());
      if (!report.problems.empty() || static_cast<int>(report.albumPaths.size()) != report.segments) {
        std::fprintf(stderr, "snipreel: saved %zu of %d clips\n", report.albumPaths.size(), report.segments);
        status = 1;
      }
    }
  }

  if (!options.screenshot.empty()) {
    auto png = screen.renderPng();
    std::ofstream out(options.screenshot, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out) {
      std::fprintf(stderr, "snipreel: cannot write the screenshot %s\n", options.screenshot.c_str());
      status = 1;
    }
  }
  // The session ends here; what it recorded is sent before the program goes.
  platform::Application::shared().resignActive();
  if (!deliverUsageReports(10)) {
    std::fprintf(stderr, "snipreel: the usage report could not be sent now; it is sent on the next run\n");
  }
  platform::Application::shared().terminate();
  return status;
}
