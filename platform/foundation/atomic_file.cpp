/*
 * Reads a file whole into a string, and writes one by making a uniquely named hidden temporary
 * beside it with mkostemp, writing and fsyncing it, renaming it over the target and fsyncing the
 * folder. Temporary names carry the writer's process id, as ".<name>.<pid>.XXXXXX" for
 * writeFileAtomically or ".<name>.part-<pid>" for temporaryNameFor. This lets the two cleanup
 * functions remove files whose writer is no longer running, probed with kill(pid, 0).
 */
#include "platform/foundation/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <system_error>

#include "platform/foundation/log.h"

namespace platform {

// Null unless a test sets it to act between the flush and the rename.
void (*atomicWriteBeforeRenameHook)() = nullptr;

namespace {

// "." + the file's name + the suffixes, built by appending: GCC 12's optimiser warns, wrongly, about
// a chain of additions that starts with a literal.
std::string hiddenName(const std::filesystem::path& path, std::initializer_list<std::string_view> suffixes) {
  std::string name = ".";
  name += path.filename().string();
  for (std::string_view suffix : suffixes) name += suffix;
  return name;
}

bool writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may store fewer bytes than asked, so the loop resumes at the new offset; EINTR retries
    // the same piece.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void syncFolder(const std::filesystem::path& folder) {
  // A folder that cannot be opened is skipped and the fsync result is not checked, since the
  // rename has already taken effect.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  // bad() tells a read failure from an empty file, which still yields an empty string.
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  std::error_code error;
  auto folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // A private file's folder, when this makes it, is private too.
  if (std::filesystem::create_directories(folder, error) && (mode & 077) == 0) {
    // Errors here stay in error and are not checked; a folder that could not be made makes
    // mkostemp fail below.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
  }

  // The writer's process id is in the name, so a later run can tell a write that was cut off
  // (its process is gone) from one still on its way.
  std::string temp = (folder / hiddenName(path, {".", std::to_string(::getpid()), ".XXXXXX"})).string();
  // mkostemp replaces the six X's in place, so temp holds the real name afterwards for rename and
  // unlink.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    logf(LogLevel::Error, "cannot create a temporary file beside %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  // The chain stops at the first failing step, and errno is saved before close can change it.
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  int savedErrno = errno;
  // close always runs so the descriptor is released, and a failing close also fails the write.
  ok = (::close(fd) == 0) && ok;
  if (ok && atomicWriteBeforeRenameHook) atomicWriteBeforeRenameHook();
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
    syncFolder(folder);
    return true;
  }
  // Only a failed rename replaces the saved errno; when an earlier step failed, that step's errno
  // is reported.
  if (ok) savedErrno = errno;
  ::unlink(temp.c_str());
  logf(LogLevel::Error, "cannot write %s: %s", path.c_str(), std::strerror(savedErrno));
  return false;
}

namespace {

constexpr std::string_view kPartMark = ".part-";

// The writer's process id of a temporary name, or 0 when the name is not one.
pid_t writerOf(const std::string& name) {
  size_t mark = name.rfind(kPartMark);
  // The last mark counts: ".photo.jpg.part-4312" yields 4312, while a name not starting with a dot
  // yields 0.
  if (name.empty() || name[0] != '.' || mark == std::string::npos) return 0;
  std::string digits = name.substr(mark + kPartMark.size());
  // At most nine digits, so stol cannot overflow and the value fits pid_t.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return 0;
  return static_cast<pid_t>(std::stol(digits));
}

// Signal 0 only probes; EPERM means the process exists but belongs to another user, so it still
// counts as running.
bool isRunning(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

void removeAbandonedTemporaries(const std::filesystem::path& path) {
  std::error_code error;
  auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // The prefix is ".<name>." so that only temporaries of this exact file match.
  std::string prefix = hiddenName(path, {"."});
  // With the error_code overload an unopenable folder gives an empty range, so nothing is removed.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    // ".<name>.<pid>.XXXXXX": only a temporary whose writer has ended is abandoned.
    std::string rest = name.substr(prefix.size());
    size_t dot = rest.find('.');
    // Needs a non-empty digit run and exactly six characters after its dot, the mkostemp suffix:
    // ".data.json.812.a1B2c3" gives digits "812" for "data.json".
    if (dot == std::string::npos || dot == 0 || rest.size() - dot - 1 != 6) continue;
    std::string digits = rest.substr(0, dot);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    pid_t writer = static_cast<pid_t>(std::stol(digits));
    // This process's own temporaries may belong to a write still running on another thread, so
    // they are kept.
    if (writer == ::getpid() || isRunning(writer)) continue;
    std::filesystem::remove(entry.path(), error);
    logf(LogLevel::Debug, "removed %s, left by a write that was cut off", entry.path().c_str());
  }
}

std::filesystem::path temporaryNameFor(const std::filesystem::path& finalPath) {
  return finalPath.parent_path() / hiddenName(finalPath, {kPartMark, std::to_string(::getpid())});
}

size_t removeLeftoverFiles(const std::filesystem::path& folder, bool unmarkedToo) {
  size_t removed = 0;
  std::error_code error;
  // Iteration ends at the first error instead of throwing.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    pid_t writer = writerOf(it->path().filename().string());
    // A marked file goes only when its writer has ended; an unmarked one only with unmarkedToo.
    if (writer == 0 ? !unmarkedToo : isRunning(writer)) continue;
    if (std::filesystem::remove(it->path(), ignored)) {
      ++removed;
      logf(LogLevel::Debug, "removed %s, left by a program that ended", it->path().c_str());
    }
  }
  return removed;
}

}  // namespace platform
