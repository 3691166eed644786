#pragma once
// What tells one version of a file from another without reading it: its identity (device and
// inode), size and modification time. The collector reads its editable files again whenever
// their stamp changes, so an edit, or a file replaced by a rename, applies to the next request.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace collector {

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};

  // Nothing when the file cannot be looked at.
  static std::optional<FileStamp> of(const std::filesystem::path& file);
  bool operator==(const FileStamp& other) const;
  int64_t modifiedMilliseconds() const;
};

}  // namespace collector
