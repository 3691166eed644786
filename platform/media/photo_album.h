#pragma once
// PhotoAlbum: the user's movie library (the videos folder: $PLATFORM_VIDEOS_DIR, else
// $XDG_VIDEOS_DIR, else the desktop's user-dirs setting, else ~/Videos) and the application's
// album, a folder inside it named after the application. Saving copies (or moves) a movie into
// the album under its own name, numbered when that is taken; an existing file is never
// overwritten.

#include <filesystem>
#include <vector>

#include "platform/foundation/result.h"

namespace platform {

class PhotoAlbum {
 public:
  static std::filesystem::path libraryFolder();
  static std::filesystem::path albumFolder();

  // Movie files (by extension: mov, mp4, m4v, mkv, webm, avi, ts, mts, m2ts, mpg, ...) of the
  // library folder and its album, newest first.
  static std::vector<std::filesystem::path> movies();

  // Copies the movie into the album, under `name` (its own file name when empty; numbered when
  // taken); the new file's path, or why not. The copy is written under a temporary name and
  // given its own only once it is whole, so the album never shows a partial movie.
  static Result<std::filesystem::path> saveVideoAtPath(const std::filesystem::path& movie,
                                                       const std::string& name = "");
  // Moves the movie into the album (a rename on the same file system, else a copy and then the
  // removal of the original); the new file's path, or why not (the movie then stays).
  static Result<std::filesystem::path> moveVideoAtPath(const std::filesystem::path& movie,
                                                       const std::string& name = "");
  // Removes the partial copies a program that ended (killed mid-copy) left in the album.
  static void removeLeftovers();
};

}  // namespace platform
