#include "platform/media/media_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/foundation/log.h"

namespace platform {
namespace {

void forward(void* owner, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_WARNING) return;  // information and chatter: not even for debugging
  // A message may arrive in pieces; each thread gathers its own until the line ends.
  thread_local std::string pending;
  thread_local int printPrefix = 1;
  char piece[1024];
  av_log_format_line2(owner, level, format, arguments, piece, sizeof(piece), &printPrefix);
  pending += piece;
  if (pending.empty() || pending.back() != '\n') return;
  pending.pop_back();
  logMessage(LogLevel::Debug, "ffmpeg: " + pending);
  pending.clear();
}

}  // namespace

void routeMediaLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(forward); });
}

}  // namespace platform
