/*
 * Starts the analytics library once, and only when a collector is configured and Info.json names
 * an app key. A file-wide flag records that start, and every report function checks it first, so
 * reports made before a start, or with none, do nothing. The movie event carries the lowercased
 * file extension and a rounded-up minute count. The clip event carries saved and failed counts.
 */
#include "app/usage_reporting.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "analytics/api/larkspur.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"

namespace {

// Set only after the library was configured; a second start returns true at once without
// configuring again.
bool g_started = false;

// An absent key gives an empty string, which the callers treat as not set.
std::string infoText(const char* key) {
  return platform::stringAt(platform::Bundle::mainBundle().infoDictionary(), key).value_or("");
}

}  // namespace

bool startUsageReporting() {
  if (g_started) return true;
  if (!larkspur::host::collectorConfigured()) return false;
  std::string appkey = infoText("LarkspurAppKey");
  if (appkey.empty()) {
    platform::logf(platform::LogLevel::Warning, "a collector is configured but Info.json names no LarkspurAppKey");
    return false;
  }
  // Screens are reported as they appear; the application itself makes no calls.
  larkspur::Statly::setAutoPageEnabled(true);
  larkspur::LKConfigure::initWithAppkey(appkey, infoText("LarkspurChannel"));
  g_started = true;
  return true;
}

bool usageReportingStarted() { return g_started; }

void reportMovieOpened(const std::string& path, double seconds) {
  if (!g_started) return;
  std::string container = std::filesystem::path(path).extension().string();
  if (!container.empty()) container.erase(0, 1);  // the dot
  // Lowercased so that "MOV" and "mov" report as one container.
  std::transform(container.begin(), container.end(), container.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Whole minutes, rounded up: a length class, not the exact length of somebody's movie.
  auto minutes = static_cast<int64_t>(std::ceil(seconds / 60));
  larkspur::Statly::eventAttributes(
      "movie_opened", platform::Value{{"container", container.empty() ? "none" : container}, {"minutes", minutes}});
}

void reportClipsSaved(int saved, int asked) {
  if (!g_started) return;
  // failed is asked minus saved: 5 asked and 3 saved reports clips 3, failed 2.
  larkspur::Statly::eventAttributes("clips_saved", platform::Value{{"clips", saved}, {"failed", asked - saved}});
}

// True without sending anything when the library was never started, so a run without a collector
// never reports a failed delivery.
bool deliverUsageReports(double seconds) { return !g_started || larkspur::host::deliverEverything(seconds); }
