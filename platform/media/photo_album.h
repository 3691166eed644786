#pragma once
// PhotoAlbum: the user's movie library (the videos folder: $PLATFORM_VIDEOS_DIR, else
// $XDG_VIDEOS_DIR, else the desktop's user-dirs setting, else ~/Videos) and the application's
// album, a folder inside it named after the application. Saving copies a movie into the album
// under a name of its own; an existing file is never overwritten.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class PhotoAlbum {
 public:
  static std::filesystem::path libraryFolder();
  static std::filesystem::path albumFolder();

  // Movie files (mov, mp4, m4v) of the library folder and its album, newest first.
  static std::vector<std::filesystem::path> movies();

  // Copies the movie into the album; the new file's path, or nothing with a reason.
  static std::optional<std::filesystem::path> saveVideoAtPath(const std::filesystem::path& movie, std::string* error);
};

}  // namespace platform
