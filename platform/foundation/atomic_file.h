#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a reader (or a crash at any moment) sees either the old
// file or the new one, never a mix: write a temporary file beside it, flush it to disk, rename
// it over the old one, flush the folder. Creates missing parent folders. `mode` is the new
// file's permission bits. Answers false (and leaves the old file) on any failure.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// Removes the temporary files that writes of `path` left when their process ended mid-way (a
// crash, a kill, an exit while another thread wrote). Readers of a file call it before they
// read, so no temporary outlives its write by more than one launch.
void removeAbandonedTemporaries(const std::filesystem::path& path);

// The name a file has while this process writes it, before it is renamed to `finalPath`:
// ".<file name>.part-<process id>" in the same folder, hidden and marked with its writer, so what
// a process that ended (killed, crashed) left behind can be told from what is being written now.
std::filesystem::path temporaryNameFor(const std::filesystem::path& finalPath);

// Removes from `folder` (not its subfolders) the files named by temporaryNameFor whose writer is
// no longer running; with `unmarkedToo`, every other file in it as well, but never a running
// process's. Answers how many it removed. For folders that hold only work in progress (the
// container's tmp/), and, without `unmarkedToo`, for shared ones (the album).
size_t removeLeftoverFiles(const std::filesystem::path& folder, bool unmarkedToo);

// Test hook: called after the temporary file is written and flushed, before the rename.
extern void (*atomicWriteBeforeRenameHook)();

}  // namespace platform
