#pragma once
// Sets the shown duration of a QuickTime (or ISO MP4) file's tracks after it was written: each
// track's edit list media segment, its track header and the movie header. This trims what had to
// be written but must not be shown: video frames kept as references past the end, the part of
// the last audio frame after the cut. Only the movie box is touched (read, patched in place).

#include <filesystem>
#include <map>

#include "platform/foundation/result.h"

namespace platform {

// `seconds` maps a track (its place among the file's tracks, from 0: the stream's index when
// FFmpeg wrote it) to the duration it shows; other tracks keep theirs. Fails, with a reason, when
// the file does not have the expected boxes.
Result<void> setShownDurations(const std::filesystem::path& file, const std::map<int, double>& seconds);

}  // namespace platform
