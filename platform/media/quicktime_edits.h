#pragma once
// Sets the shown duration of a QuickTime file's video track after it was written: the edit
// list's media segment, the track header and the movie header. This trims frames that had to be
// written (as references) but must not be shown. Only the movie box at the file's end is touched.

#include <filesystem>
#include <string>

namespace platform {

// `seconds` is the duration the video track shows. False, with a reason, when the file does not
// have the expected boxes.
bool setVideoShownDuration(const std::filesystem::path& file, double seconds, std::string* error);

}  // namespace platform
