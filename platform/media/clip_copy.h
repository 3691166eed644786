#pragma once
// ClipCopy: the work of one export, in its phases: open the source (and check that the file type
// takes its streams), map the streams onto the new file, write its header, copy the packets of
// the range, finish the file. Each phase fails with an ExportErrorCode and a reason; a file that
// was begun and not finished is removed when the ClipCopy goes. Internal to the media layer; one
// thread uses it from start to end.
//
// A clip holds the main picture, every sound track and the subtitles (see TrackPlan); what the
// file type cannot hold is left out and named. A source that is cut off (an MPEG-TS file that
// ends inside a packet, an MP4 file whose index promises samples past its end) gives a clip that
// ends where the intact part ends, the same for picture and sound; a range that holds nothing
// gives no file.

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/result.h"
#include "platform/media/export_streams.h"
#include "platform/media/media_time.h"
#include "platform/media/video_times.h"

namespace platform {

class ClipCopy {
 public:
  ClipCopy(std::string source, std::filesystem::path output, std::string fileType);
  ~ClipCopy();
  ClipCopy(const ClipCopy&) = delete;
  ClipCopy& operator=(const ClipCopy&) = delete;

  // Opens the source; refuses, before anything is written, streams the file type cannot hold.
  Result<void> openSource();
  // Sets the new file up for the range [startUs, endUs) of the movie's timeline (microseconds;
  // zero is the first picture).
  Result<void> mapStreams(int64_t startUs, int64_t endUs);
  // Creates the file and writes its header.
  Result<void> writeHeader();
  // Copies the packets of the range; false when `cancelled` was raised first.
  Result<bool> copyPackets(const std::atomic<bool>& cancelled);
  // Reads from the file's first packet instead of seeking near the start. A copy that failed
  // because the sound came in wrong pieces after the seek (`misframed()`) is made again so.
  void readFromTop() { attempt_ = 4; }
  bool misframed() const { return misframed_; }
  // Writes the trailer and sets what each track shows.
  Result<void> finish();

  // After finish(): how long the file plays, and why that is less than asked, if it is.
  MediaTime exportedDuration() const { return MediaTime::make(longest_, 1000000); }
  const std::optional<Error>& shortfall() const { return shortfall_; }
  // After openSource(): the source's tracks the file leaves out, one sentence each.
  const std::vector<std::string>& leftOut() const { return plan_.leftOut; }

 private:
  struct Track;
  struct Contexts;

  int64_t toTimeline(const Track& track, int64_t ticks) const;
  // The order of a source time and a timeline time: negative, zero or positive.
  static int compare(const Track& track, int64_t ticks, int64_t timeline);

  int write(Track& track, AVPacket* packet);
  int64_t placeAudio(Track& track, const AVPacket* packet, int64_t duration, int64_t origin, int64_t& pts);
  int writeVideo(AVPacket* packet);
  int writeText(Track& track, AVPacket* packet);
  int commit();
  bool seek();
  bool ready() const;
  int onVideo(Packet packet);
  int onAudio(Track& track, Packet packet);
  int onText(Track& track, Packet packet);
  // What was read, handed on: 0 to go on, 1 when the seek landed after the start, or an FFmpeg
  // error.
  int onPacket(Track& track, Packet packet);
  // A packet flagged corrupt: true when it ends the copy.
  bool onCorrupt(Track& track, const AVPacket& packet);
  // The reading stopped before the range's end; true when the source simply ended.
  bool onReadStopped(int read);
  void damaged(int64_t at, const std::string& why);
  // "the source is cut off" or "the source is damaged".
  std::string damage() const;
  int64_t nextDecodeTime() const;
  // Where the intact part of a cut-off source ends (timeline microseconds), when its index says.
  std::optional<int64_t> intactEnd();
  std::optional<Error> findShortfall() const;
  bool allDone() const;

  std::string source_;
  std::filesystem::path output_;
  std::string fileType_;
  std::unique_ptr<Contexts> c_;
  Streams streams_;
  int64_t startUs_ = 0;
  int64_t endUs_ = 0;
  bool written_ = false;   // the file exists and is ours to remove on failure
  bool finished_ = false;  // the file is whole

  TrackPlan plan_;
  std::vector<std::unique_ptr<Track>> tracks_;
  Track* video_ = nullptr;
  std::vector<Track*> sounds_;    // the main sound first
  std::vector<Track*> bySource_;  // the track of each source stream, or null

  // Finding the start: packets wait here until the keyframe to start from is certain and the
  // sound from before the start has been read (each sound track keeps its own, see Track).
  std::vector<Packet> waitingVideo_;  // from the last keyframe not after the start
  std::vector<Packet> videoAfter_;    // read once that keyframe was certain
  bool videoCertain_ = false;
  int64_t furthest_ = INT64_MIN;  // timeline microseconds of the picture (else sound) read furthest
  bool committed_ = false;
  // The source ends inside a packet (an MPEG-TS file cut off): the last packet of each stream is
  // incomplete, so each track's latest packet waits until the next one shows it whole.
  bool cutMidPacket_ = false;
  std::optional<int64_t> intactEnd_;  // found once, when asked
  int attempt_ = 0;                   // of the seeks, each further back
  bool atTheTop_ = false;
  std::optional<int64_t> damagedAt_;  // timeline microseconds
  std::string damage_;
  bool lateStart_ = false;  // no intact keyframe before the start
  int64_t lateStartPts_ = 0;
  bool spoiled_ = false;  // a damaged packet was met before the start
  bool misframed_ = false;
  std::unique_ptr<VideoTimes> times_;

  int64_t longest_ = 0;
  std::optional<Error> shortfall_;
};

}  // namespace platform
