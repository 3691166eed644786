#pragma once
// ClipSaver: one save of a movie's clips. Every stretch between neighbouring boundaries (0, the
// sorted split points, the movie's exact duration) is exported by stream copy into the temporary
// folder under a temporary name, one segment at a time on a background queue (each waits for the
// previous one's completion), and moved into the album under the clip's own name ("Beach
// 0m03.50s-0m07.00s.mov"). What happened is gathered in a SaveReport on the main thread.
//
// The editor saves through it (with its overlay and alert), and so does the headless mode when
// nothing is to be shown. Cancelling stops the clip in progress and removes the clips this save
// already put into the album, so a cancelled save leaves nothing behind.
//
// Threads: made, started, cancelled and read on the main thread; the callbacks run there too.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/asset.h"
#include "platform/media/export_session.h"

// What a save did. Main thread only.
struct SaveReport {
  int segments = 0;                     // clips the save set out to make
  std::vector<std::string> albumPaths;  // where the finished clips landed, in order
  // One sentence for each clip that was not saved or is shorter than its span (naming the clip
  // and the reason), or for the whole save when nothing could be cut.
  std::vector<std::string> problems;
  // The source's tracks the clips leave out (the file type cannot hold them), one sentence each.
  std::vector<std::string> leftOut;
  bool cancelled = false;  // by the user: the clips made were removed again
  bool finished = false;   // the work has ended (and, in the editor, the overlay has gone)
};

class ClipSaver : public std::enable_shared_from_this<ClipSaver> {
 public:
  // `asset` is the movie as opened (its duration gave the last boundary); `boundaries` are
  // ascending seconds on the movie's timeline.
  static std::shared_ptr<ClipSaver> make(std::string url, std::shared_ptr<platform::Asset> asset,
                                         std::vector<double> boundaries);

  // Clip `clip` (from 0) of `count` is about to be made.
  std::function<void(size_t clip, size_t count)> onClipStarted;
  // The save has ended (completed, failed or cancelled); report() tells how.
  std::function<void()> onFinished;

  void start();
  // Stops the clip in progress and removes the clips already saved; onFinished follows.
  void cancel();
  bool isCancelled() const { return cancelled_; }

  const SaveReport& report() const { return report_; }
  // The export of the clip in progress (any thread).
  std::shared_ptr<platform::ExportSession> exportSession() const;
  // A clip's number and name, for the report ("Clip 2 (Beach 0m03.50s-0m07.00s)").
  std::string clipLabel(size_t clip) const;

 private:
  ClipSaver(std::string url, std::shared_ptr<platform::Asset> asset, std::vector<double> boundaries);
  // On the background queue: exports each segment in turn.
  void exportSegments();
  void saveToAlbum(const std::string& path, const std::string& name, size_t clip, const std::string& shortfall);
  void finish();

  const std::string url_;
  const std::shared_ptr<platform::Asset> asset_;
  const std::vector<double> boundaries_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex sessionMutex_;
  std::shared_ptr<platform::ExportSession> session_;
  SaveReport report_;
};
