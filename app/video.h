#pragma once
// Video: facts about a movie file for the editor.

#include <cstdint>
#include <string>

class Video {
 public:
  // The movie's duration in whole seconds, truncated (10 for a 10.9-second movie); 0 when the
  // file is not a movie.
  static int64_t durationWithVideo(const std::string& url);

  // A clip's name (without extension): the movie's name and the clip's span in minutes and
  // seconds to the hundredth, "Beach 0m03.50s-0m07.00s" for 3.5 s to 7 s of "Beach.mp4". Long
  // movie names are shortened (at a character boundary) so the file name stays within the
  // file system's limit.
  static std::string clipName(const std::string& url, double start, double end);

  // Removes what an earlier run ended in the middle of a save (killed, crashed) left behind: the
  // clips in the temporary folder and partial copies in the album. A save in progress in another
  // window keeps its files.
  static void removeLeftovers();
};
