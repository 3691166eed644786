#pragma once
// Movies made with the ffmpeg program at test time, once per test program, in a temporary
// folder; and reference frames decoded by the same program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace media_testing {

struct Movies {
  std::filesystem::path h264;       // 320x240, 30 fps, 3 s, B-frames, AAC; hue turns every frame
  std::filesystem::path hevc;       // the same picture as HEVC with B-frames, AAC (empty when no encoder)
  std::filesystem::path vfr;        // H.264 at a variable frame rate, no sound
  std::filesystem::path rotated;    // the same, marked to be shown turned a quarter
  std::filesystem::path audioOnly;  // AAC, 2 s
  std::filesystem::path truncated;  // the first half of h264's bytes, index first
  std::filesystem::path notAMovie;  // text
  std::filesystem::path longer;     // 320x240, 30 fps, 10.6 s, B-frames, AAC; hue turns slowly
};

// Nothing when the ffmpeg program is missing or fails.
const std::optional<Movies>& movies();

// Frame `index` (presentation order) of `file` as BGRA pixels at its stored size.
std::vector<uint32_t> referenceFrame(const std::filesystem::path& file, int index, int width, int height);

// Mean absolute difference of the colour channels of two equal-sized pictures.
double meanDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

}  // namespace media_testing
