#pragma once
// FFmpeg's own messages ("partial file", "Invalid NAL unit size", ...) go to the platform log as
// debug lines: the journal keeps them, standard error shows them only with
// PLATFORM_LOG_LEVEL=debug. The media layer says what matters in its own words. Internal.

namespace platform {

// Idempotent and thread-safe; every entry point of the media layer calls it.
void routeMediaLibraryLog();

}  // namespace platform
