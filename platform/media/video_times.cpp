#include "platform/media/video_times.h"

#include <algorithm>

namespace platform {

VideoTimes::VideoTimes(int reorderDepth) : depth_(std::clamp(reorderDepth, 2, 16)) {}

std::vector<Packet> VideoTimes::push(Packet packet) {
  std::vector<Packet> ready;
  if (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE) {
    // No time at all: decoded one frame after the last one.
    packet->dts = lastSeenDts_ == AV_NOPTS_VALUE ? 0 : lastSeenDts_ + std::max<int64_t>(packet->duration, 1);
  }
  if (packet->dts != AV_NOPTS_VALUE) lastSeenDts_ = packet->dts;
  if (packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) {
    // A reference picture (AVI): the one held before it is shown at this one's decode time.
    for (auto& held : queue_) {
      if (held->pts == AV_NOPTS_VALUE) held->pts = packet->dts;
    }
  } else if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && packet->pts > packet->dts) {
    // The same rule where only some pictures lack a time (MPEG-PS gives a packet's time to the
    // picture that begins in it, and a picture may begin in none): the next reference picture,
    // shown after the pictures decoded between, tells when the one held is shown.
    for (auto& held : queue_) {
      if (held->pts == AV_NOPTS_VALUE && held->dts != AV_NOPTS_VALUE) held->pts = packet->dts;
    }
  }
  if (packet->dts == AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE) synthesize_ = true;
  queue_.push_back(std::move(packet));
  while (!queue_.empty() && queue_.front()->pts != AV_NOPTS_VALUE) {
    ready.push_back(finish(std::move(queue_.front())));
    queue_.pop_front();
  }
  return ready;
}

std::vector<Packet> VideoTimes::flush() {
  std::vector<Packet> ready;
  for (auto& held : queue_) {
    // The pictures decoded after it are shown before it.
    if (held->pts == AV_NOPTS_VALUE) held->pts = lastSeenDts_ + std::max<int64_t>(held->duration, 1);
    ready.push_back(finish(std::move(held)));
  }
  queue_.clear();
  return ready;
}

void VideoTimes::reset() {
  queue_.clear();
  buffer_.clear();
  lastDts_ = lastSeenDts_ = AV_NOPTS_VALUE;
}

Packet VideoTimes::finish(Packet packet) {
  // The decode times of a stream that lacks some: the presentation times sorted and delayed.
  int64_t duration = packet->duration > 0 ? packet->duration : 1;
  if (buffer_.empty()) {
    for (int i = depth_; i > 0; --i) buffer_.push_back(packet->pts - i * duration);
  }
  buffer_.push_back(packet->pts);
  std::sort(buffer_.begin(), buffer_.end());
  int64_t derived = buffer_.front();
  buffer_.erase(buffer_.begin());
  if (synthesize_ || packet->dts == AV_NOPTS_VALUE) packet->dts = derived;
  if (lastDts_ != AV_NOPTS_VALUE && packet->dts <= lastDts_) packet->dts = lastDts_ + 1;
  if (packet->dts > packet->pts) packet->dts = packet->pts;
  lastDts_ = packet->dts;
  return packet;
}

}  // namespace platform
