#pragma once
// VideoTimes: fills in the timestamps some containers leave out of video packets, in decode
// order. Matroska keeps only presentation times (the decode times are the presentation times
// sorted and delayed by the reordering depth), AVI only decode times (a reference picture is shown
// when the next reference picture is decoded). Internal to the media layer; one per export.

#include <deque>
#include <vector>

#include "platform/media/export_streams.h"

namespace platform {

class VideoTimes {
 public:
  // A depth above the real one only moves decode times earlier, which is harmless.
  explicit VideoTimes(int reorderDepth);

  // Takes a packet; returns those whose times are now complete, in order.
  std::vector<Packet> push(Packet packet);
  // The end of the stream: a reference picture still held is shown one frame after the last
  // decode time.
  std::vector<Packet> flush();
  // Forgets everything (after a seek).
  void reset();

 private:
  Packet finish(Packet packet);

  int depth_;
  bool synthesize_ = false;
  std::deque<Packet> queue_;
  std::vector<int64_t> buffer_;
  int64_t lastDts_ = AV_NOPTS_VALUE;
  int64_t lastSeenDts_ = AV_NOPTS_VALUE;
};

}  // namespace platform
