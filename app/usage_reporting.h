#pragma once
// Usage reporting: Snipreel reports its sessions, the screens it shows and two events of its own
// (a movie opened, clips saved) to a collection server through the analytics library, and only
// when one is configured (LARKSPUR_COLLECTOR in the
// environment, or "LarkspurCollector" in Info.json; see the README). The application key and
// channel are Info.json's "LarkspurAppKey" and "LarkspurChannel". With no collector configured the
// library is not started: nothing is recorded, stored or sent. Main thread only.

#include <string>

// Starts the library at launch when a collector is configured; true when it did.
bool startUsageReporting();
bool usageReportingStarted();

// The events; nothing happens while reporting is not started. No file names are reported.
void reportMovieOpened(const std::string& path, double seconds);  // "movie_opened": container, minutes
void reportClipsSaved(int saved, int asked);                      // "clips_saved": clips, failed

// For a run that ends on its own (the headless mode), after its session ended: sends what was
// recorded, waiting at most `seconds`. True when everything was sent or nothing is reported;
// what is not sent stays on disk and goes with the next run.
bool deliverUsageReports(double seconds);
