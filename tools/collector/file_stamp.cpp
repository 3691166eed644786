/*
 * Captures a file's state from stat(): device, inode, size and modification time. A replaced or
 * rewritten file then compares unequal to its earlier stamp.
 */
#include "tools/collector/file_stamp.h"

namespace collector {

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& file) {
  struct stat facts {};
  // A missing or unreadable file gives no stamp rather than an error.
  if (::stat(file.c_str(), &facts) != 0) return std::nullopt;
  return FileStamp{facts.st_dev, facts.st_ino, facts.st_size, facts.st_mtim};
}

bool FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

int64_t FileStamp::modifiedMilliseconds() const {
  // Nanoseconds are truncated: 1.9999 s gives 1999 ms.
  return static_cast<int64_t>(modified.tv_sec) * 1000 + modified.tv_nsec / 1000000;
}

}  // namespace collector
