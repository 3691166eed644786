/*
 * Keeps the library's files in its private folder under the application's Library folder: folders
 * are created on demand and narrowed to the owner, envelopes are written all-or-nothing through a
 * temporary name that is hard-linked into place, and listings skip names starting with "." so
 * those temporaries stay hidden. Envelope names carry a prefix and a millisecond time that the
 * readers parse back for ordering. The stateless channel keeps one sub-folder per path, named by
 * an encoding of the path that statelessPathOfDir reverses. The start-up clean-up routines,
 * removeLeftoverTemporaries and tightenPrivateModes, work on the same folders the writers use.
 */
#include "analytics/common/lk_file_utility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "analytics/common/lk_utils.h"
#include "platform/foundation/sandbox.h"

namespace larkspur {

namespace fs = std::filesystem;

fs::path LKFileUtility::privateFolder() { return privateSubfolder(""); }

// create_directories returns true only when it made something; the loop then sets mode 0700 on
// each level from the new folder up to, but not including, Library. Example: "stateless/abc"
// narrows ".larkspur/stateless/abc", ".larkspur/stateless" and ".larkspur". The path is returned
// even when creation failed.
fs::path LKFileUtility::privateSubfolder(const std::string& name) {
  auto library = platform::Sandbox::libraryDirectory();
  auto folder = library / ".larkspur";
  if (!name.empty()) folder /= name;
  std::error_code error;
  if (fs::create_directories(folder, error)) {
    // Made private whatever the umask.
    for (fs::path at = folder; at != library && at.has_parent_path(); at = at.parent_path()) {
      fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace, error);
    }
  }
  return folder;
}

// An error while checking counts as absent.
bool LKFileUtility::isExistAtPath(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Iteration stops at the first directory error. The name test needs more than 6 characters, so
// ".a.part" is removed but "..part" is not.
void LKFileUtility::removeLeftoverTemporaries() {
  for (const fs::path& folder : {privateFolder(), privateSubfolder("sessionstart")}) {
    platform::removeLeftoverFiles(folder, false);
    // Earlier versions named a temporary ".<name>.part" without its writer; none is made now.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      std::string name = it->path().filename().string();
      if (name.size() > 6 && name[0] == '.' && name.ends_with(".part")) removeFile(it->path());
    }
  }
}

// Compares only the permission bits (masked by perms::all) and rewrites a mode only when it
// differs; the walk stops at the first iteration error.
void LKFileUtility::tightenPrivateModes() {
  platform::Sandbox::tightenContainer();
  std::error_code error;
  fs::path folder = privateFolder();
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    auto wanted = it->is_directory(ignored) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
    if ((it->symlink_status(ignored).permissions() & fs::perms::all) != wanted) {
      fs::permissions(it->path(), wanted, fs::perm_options::replace, ignored);
    }
  }
}

// No O_TRUNC, so an existing file keeps its contents; fchmod is needed because open's mode is
// reduced by the umask and does not change an existing file's mode.
void LKFileUtility::makePrivateFile(const fs::path& path) {
  if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
}

// Writes retry on EINTR and continue after partial writes; a zero-byte or failed write ends the
// loop, and the short count then makes the save fail. The fsync comes before the link, so the data
// is on disk before the name appears. The temporary is unlinked in every case; after a successful
// link, the target name still holds the data.
bool LKFileUtility::saveData(const platform::Bytes& data, const fs::path& path) {
  if (isExistAtPath(path)) return false;
  // Written beside the target, then linked into place: the link fails when the name was taken
  // meanwhile, and a reader never sees a half-written envelope.
  // The temporary name carries this process's id, so a later start can tell what a killed
  // writer left behind (removeLeftoverTemporaries) from a write still on its way.
  fs::path temporary = platform::temporaryNameFor(path);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  bool complete = written == data.size() && ::fsync(fd) == 0;
  complete = ::close(fd) == 0 && complete;
  bool placed = complete && ::link(temporary.c_str(), path.c_str()) == 0;
  ::unlink(temporary.c_str());
  return placed;
}

// False both when the file was absent and when removal failed.
bool LKFileUtility::removeFile(const fs::path& path) {
  std::error_code error;
  return fs::remove(path, error);
}

// rfind('.', 0) == 0 tests for a leading ".". A missing folder gives an empty list, and an error
// part-way gives the entries read so far, in directory order.
std::vector<fs::path> LKFileUtility::itemsInAbsDir(const fs::path& folder) {
  std::vector<fs::path> items;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind('.', 0) == 0) continue;
    items.push_back(it->path());
  }
  return items;
}

// An empty suffix matches every name. is_regular_file follows symbolic links and excludes
// sub-folders.
std::vector<fs::path> LKFileUtility::itemsInDir(const fs::path& folder, const std::string& suffix) {
  std::vector<fs::path> items;
  for (auto& item : itemsInAbsDir(folder)) {
    const std::string name = item.filename().string();
    std::error_code error;
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        fs::is_regular_file(item, error)) {
      items.push_back(std::move(item));
    }
  }
  return items;
}

// An empty file gives empty bytes, not nothing.
std::optional<platform::Bytes> LKFileUtility::readData(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return platform::Bytes(std::istreambuf_iterator<char>(in), {});
}

// A name without "_" is returned whole, since find gives npos.
std::string LKFileUtility::envelopeNameInfo(const fs::path& file) {
  std::string name = file.filename().string();
  return name.substr(0, name.find('_'));
}

// Example: "ev_1700_envelope.log" has the suffix cut off, leaving "ev_1700", and the text after
// the last "_" gives 1700. "ev_12x_envelope.log" fails because stoll uses 2 of 3 characters; an
// out-of-range number throws and also gives nothing.
std::optional<int64_t> LKFileUtility::envelopeTime(const fs::path& file) {
  std::string name = file.filename().string();
  if (name.size() <= std::char_traits<char>::length(kLKEnvelopeSuffix)) return std::nullopt;
  name.resize(name.size() - std::char_traits<char>::length(kLKEnvelopeSuffix));
  auto underscore = name.rfind('_');
  if (underscore == std::string::npos) return std::nullopt;
  try {
    size_t used = 0;
    int64_t time = std::stoll(name.substr(underscore + 1), &used);
    if (used != name.size() - underscore - 1) return std::nullopt;
    return time;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Files whose name has no time use their modification time in milliseconds, and an unreadable one
// counts as 0 and sorts first; the stable sort keeps equal keys in their listed order. The key is
// recomputed on each comparison.
void LKFileUtility::sortFileWithCreatedTime(std::vector<fs::path>& files) {
  auto key = [](const fs::path& file) -> int64_t {
    if (auto time = envelopeTime(file)) return *time;
    std::error_code error;
    auto written = fs::last_write_time(file, error);
    if (error) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(written.time_since_epoch()).count();
  };
  std::stable_sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) { return key(a) < key(b); });
}

// Only the private folder itself, since itemsInDir does not descend into sub-folders.
std::vector<fs::path> LKFileUtility::envelopeFiles() { return itemsInDir(privateFolder(), kLKEnvelopeSuffix); }

std::vector<fs::path> LKFileUtility::envelopeFilesWithSubFolder(const std::string& subFolder) {
  // An empty name would otherwise list the private folder itself.
  if (subFolder.empty()) return {};
  return itemsInDir(privateFolder() / subFolder, kLKEnvelopeSuffix);
}

// Example: prefix "ev" and 1700 give ".larkspur/ev_1700_envelope.log".
fs::path LKFileUtility::generateEnvelopeNamePrefix(const std::string& prefix, int64_t milliseconds) {
  return privateFolder() / (prefix + "_" + std::to_string(milliseconds) + kLKEnvelopeSuffix);
}

std::optional<fs::path> LKFileUtility::generateEnvelopeNamePrefix(const std::string& prefix, int64_t milliseconds,
                                                                  const std::string& subFolder) {
  if (subFolder.empty()) return std::nullopt;
  return privateSubfolder(subFolder) / (prefix + "_" + std::to_string(milliseconds) + kLKEnvelopeSuffix);
}

// Any "/" in the encoding becomes "-", so the name stays a single path component;
// statelessPathOfDir turns it back.
fs::path LKFileUtility::statelessDirWithEncodeURL(const std::string& pathURL) {
  std::string name = LKUtils::encodeBase64(platform::Bytes(pathURL.begin(), pathURL.end()));
  std::replace(name.begin(), name.end(), '/', '-');
  return privateSubfolder(std::string("stateless/") + name);
}

std::optional<std::string> LKFileUtility::statelessPathOfDir(const std::string& folderName) {
  std::string encoded = folderName;
  std::replace(encoded.begin(), encoded.end(), '-', '/');
  platform::Bytes bytes = LKUtils::decodeBase64(encoded);
  // Only the exact encoding of some path counts: a stray name decodes to nothing.
  if (folderName.empty() || bytes.empty() || LKUtils::encodeBase64(bytes) != encoded) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

// Entries that are not folders are skipped; each folder's envelopes follow in directory order,
// unsorted.
std::vector<fs::path> LKFileUtility::statelessEnvelopeFile() {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& folder : itemsInAbsDir(larkspurStatelessDirectory())) {
    if (!fs::is_directory(folder, error)) continue;
    for (auto& file : itemsInDir(folder, kLKEnvelopeSuffix)) files.push_back(std::move(file));
  }
  return files;
}

// Creates the path's stateless folder when needed, then names the envelope as in
// generateEnvelopeNamePrefix.
fs::path LKFileUtility::generateEnvelopeNamePrefixPathURL(const std::string& prefix, int64_t milliseconds,
                                                          const std::string& pathURL) {
  return statelessDirWithEncodeURL(pathURL) / (prefix + "_" + std::to_string(milliseconds) + kLKEnvelopeSuffix);
}

}  // namespace larkspur
