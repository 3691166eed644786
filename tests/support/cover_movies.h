#pragma once
// Movies that carry a cover picture beside their own picture and sound, made at test time with
// the ffmpeg program from a movie of one picture stream and one sound stream.

#include <filesystem>
#include <optional>

namespace media_testing {

enum class CoverLayout {
  // MP4 whose metadata (holding the cover) comes before its tracks, as some tagging programs
  // write it, and with a commentary sound before the movie's own: the file lists the cover first,
  // then the commentary, the picture and the sound.
  ListedFirst,
  // Matroska as the ffmpeg program writes a cover into it: a one-picture track, unmarked, before
  // the picture.
  FirstTrack,
  // Matroska with the cover attached and the picture marked for hearing-impaired viewers and not
  // as the default, so FFmpeg's own ranking puts the cover above the picture.
  RankedAboveThePicture,
};

// The movie made from `movie` with a 160x120 red cover, in `dir`; nothing when the ffmpeg
// program fails.
std::optional<std::filesystem::path> makeCoverMovie(CoverLayout layout, const std::filesystem::path& movie,
                                                    const std::filesystem::path& dir);

}  // namespace media_testing
