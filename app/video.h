#pragma once
// Video: facts about a movie file for the editor.

#include <cstdint>
#include <string>

class Video {
 public:
  // The movie's duration in whole seconds, truncated (10 for a 10.9-second movie); 0 when the
  // file is not a movie.
  static int64_t durationWithVideo(const std::string& url);
};
