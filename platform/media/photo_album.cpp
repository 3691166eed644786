/*
 * Finds the videos folder from environment variables, the desktop's user-dirs file or the home
 * folder, and lists the movie files in it and in the application's album, newest first. Saving
 * copies the movie under a temporary name, syncs it, then gives it the first free numbered name
 * with a rename that refuses to replace; a hard link stands in where that rename is unsupported.
 * Moving tries the same rename or link on the original, and otherwise copies it and then removes
 * the original.
 */
#include "platform/media/photo_album.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Names are tried from the movie's own (n = 1) up to "<name> 9999"; once all of them are taken,
// saving fails with "no free name".
constexpr int kMostNumberedNames = 10000;

// The album folder, made when it is missing (a failure shows when a file is made in it).
fs::path madeAlbumFolder() {
  fs::path album = PhotoAlbum::albumFolder();
  std::error_code made;
  fs::create_directories(album, made);
  return album;
}

// The n-th name tried for a movie in the album: its own, then "<name> 2", "<name> 3", ...
fs::path numberedName(const fs::path& album, const fs::path& name, int n) {
  // The number goes before the last extension only: "clip.mp4" with n = 3 gives "clip 3.mp4", and
  // "a.tar.gz" with n = 2 gives "a.tar 2.gz".
  std::string stem = name.stem().string(), ext = name.extension().string();
  return album / (n == 1 ? stem + ext : stem + " " + std::to_string(n) + ext);
}

// The caller reports the failure; the log keeps it for debugging.
Error albumFailure(const std::string& reason) {
  logf(LogLevel::Debug, "album: %s", reason.c_str());
  return Failure(reason);
}

std::string home() {
  const char* value = std::getenv("HOME");
  // An empty HOME is treated like a missing one.
  return value && *value ? value : "/tmp";
}

// XDG_VIDEOS_DIR="$HOME/Videos" from the desktop's user-dirs file.
std::optional<fs::path> userDirsVideos() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path file = (config && *config ? fs::path(config) : fs::path(home()) / ".config") / "user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Only lines that begin exactly with the key count, so commented-out or indented lines are
    // skipped.
    if (line.rfind("XDG_VIDEOS_DIR=", 0) != 0) continue;
    // 15 is the length of "XDG_VIDEOS_DIR=".
    std::string value = line.substr(15);
    // A leading quote strips the first and last characters: "\"$HOME/Videos\"" becomes
    // $HOME/Videos.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home() + value.substr(5);
    // An empty value keeps the scan going, so the first non-empty entry wins.
    if (!value.empty()) return fs::path(value);
  }
  return std::nullopt;
}

bool isMovie(const fs::path& path) {
  std::string ext = path.extension().string();
  // Lower-cased so that ".MP4" matches; the cast keeps tolower away from negative chars.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const char* const kMovies[] = {".mov",  ".mp4", ".m4v",  ".mkv", ".webm", ".avi", ".ts",  ".mts",
                                        ".m2ts", ".mpg", ".mpeg", ".3gp", ".wmv",  ".flv", ".ogv", ".vob"};
  // Only the extension decides; the file's content is never looked at.
  return std::find(std::begin(kMovies), std::end(kMovies), ext) != std::end(kMovies);
}

// Reads until read returns 0 at the end of the file, retrying on EINTR and writing out each short
// write's remainder; false on any other error.
bool copyBytes(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

}  // namespace

fs::path PhotoAlbum::libraryFolder() {
  // The variables are tried in this order, and an empty one is skipped.
  for (const char* variable : {"PLATFORM_VIDEOS_DIR", "XDG_VIDEOS_DIR"}) {
    if (const char* value = std::getenv(variable); value && *value) return value;
  }
  if (auto configured = userDirsVideos()) return *configured;
  return fs::path(home()) / "Videos";
}

fs::path PhotoAlbum::albumFolder() {
  std::string name = Bundle::mainBundle().displayName();
  // The bundle's name stands in when it has no display name.
  if (name.empty()) name = Bundle::mainBundle().name();
  return libraryFolder() / name;
}

std::vector<fs::path> PhotoAlbum::movies() {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code error;
  // Neither folder is searched recursively; the album shows up in the library only as a directory,
  // which is not listed.
  for (const auto& folder : {libraryFolder(), albumFolder()}) {
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error) && isMovie(it->path())) found.emplace_back(it->last_write_time(error), it->path());
    }
    // A missing or unreadable folder sets the error and ends its loop; clearing it lets the next
    // folder still be listed.
    error.clear();
  }
  // Newest by modification time; files with equal times come out in no set order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> paths;
  for (auto& [time, path] : found) paths.push_back(path);
  return paths;
}

Result<fs::path> PhotoAlbum::saveVideoAtPath(const fs::path& movie, const std::string& name) {
  fs::path own = name.empty() ? movie.filename() : fs::path(name);
  int from = ::open(movie.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return albumFailure("cannot read " + movie.string() + ": " + std::strerror(errno));
  fs::path album = madeAlbumFolder();
  // O_TRUNC below empties any file already left under this temporary name.
  fs::path partial = temporaryNameFor(album / own);
  int to = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (to < 0) {
    int savedErrno = errno;
    ::close(from);
    return albumFailure("cannot write into " + album.string() + ": " + std::strerror(savedErrno));
  }
  // The bytes reach the disk before the copy takes its name; fsync is skipped when the copy
  // already failed.
  bool ok = copyBytes(from, to) && ::fsync(to) == 0;
  // Kept before close can change errno, so the message reports the copy or sync failure.
  int savedErrno = errno;
  // close comes first in the condition, so the descriptor is closed even when the copy failed.
  ok = ::close(to) == 0 && ok;
  ::close(from);
  std::error_code removed;
  if (!ok) {
    fs::remove(partial, removed);  // no half-copied movie stays behind
    return albumFailure("copying into " + album.string() + " failed: " + std::strerror(savedErrno));
  }
  // Whole: it takes its name, never over an existing file.
  for (int n = 1; n < kMostNumberedNames; ++n) {
    fs::path target = numberedName(album, own, n);
    // RENAME_NOREPLACE fails with EEXIST when the target exists, and the next number is tried.
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    // EINVAL or ENOSYS means the no-replace rename is not supported here; link also refuses an
    // existing target, and the temporary name is then dropped.
    if ((errno == EINVAL || errno == ENOSYS) && ::link(partial.c_str(), target.c_str()) == 0) {
      ::unlink(partial.c_str());
      return target;
    }
    if (errno == EEXIST) continue;
    // Any other error ends the attempt, and the partial copy is removed.
    savedErrno = errno;
    fs::remove(partial, removed);
    return albumFailure("cannot name " + target.string() + ": " + std::strerror(savedErrno));
  }
  fs::remove(partial, removed);
  return albumFailure("no free name for " + own.string() + " in " + album.string());
}

void PhotoAlbum::removeLeftovers() { removeLeftoverFiles(albumFolder(), false); }

Result<fs::path> PhotoAlbum::moveVideoAtPath(const fs::path& movie, const std::string& name) {
  fs::path own = name.empty() ? movie.filename() : fs::path(name);
  // The movie's bytes reach the disk before its name moves, as a copy's would.
  int fd = ::open(movie.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return albumFailure("cannot read " + movie.string() + ": " + std::strerror(errno));
  bool synced = ::fsync(fd) == 0;
  int syncErrno = errno;
  ::close(fd);
  // On any failure here the movie stays where it was.
  if (!synced) return albumFailure("cannot write " + movie.string() + ": " + std::strerror(syncErrno));
  fs::path album = madeAlbumFolder();
  for (int n = 1; n < kMostNumberedNames; ++n) {
    fs::path target = numberedName(album, own, n);
    // Never over an existing file: a rename that refuses to replace, else a hard link.
    if (::renameat2(AT_FDCWD, movie.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      if (::link(movie.c_str(), target.c_str()) == 0) {
        ::unlink(movie.c_str());
        return target;
      }
      if (errno == EEXIST) continue;
    }
    // This is also reached when link fails with an error other than EEXIST.
    break;  // another file system (or one without links): copy instead
  }
  // Passing `own` keeps the chosen name; numbering starts again inside the copy.
  auto copied = saveVideoAtPath(movie, own.string());
  if (!copied) return copied;
  std::error_code removed;
  // The original goes only after the copy has its name; a failed removal is not reported, so both
  // files may remain.
  fs::remove(movie, removed);
  return copied;
}

}  // namespace platform
