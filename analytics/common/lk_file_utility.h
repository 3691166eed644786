#pragma once
// LKFileUtility: the library's folders and the outbox's files. Everything the library keeps on
// disk lives in its private folder ".larkspur" inside the application's Library folder; the
// outbox is that folder plus the registered sub-folders, holding one envelope per file named
// "<prefix>_<milliseconds>_envelope.log". Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace larkspur {

inline constexpr const char* kLKEnvelopeSuffix = "_envelope.log";

class LKFileUtility {
 public:
  // "<container>/Library/.larkspur", created on first use.
  static std::filesystem::path privateFolder();
  // A folder inside the private folder, created with its parents on first use.
  static std::filesystem::path privateSubfolder(const std::string& name);
  // The record stores.
  static std::filesystem::path uaDBFilePath() { return privateFolder() / "ua.db"; }
  static std::filesystem::path ucDBFilePath() { return privateFolder() / "uc.db"; }
  static std::filesystem::path larkspurStatelessDirectory() { return privateSubfolder("stateless"); }
  // The secondary channel's folder for a path: inside "stateless", named by the Base64 of the
  // path with "/" written as "-" (a "/" would nest folders); created when needed.
  static std::filesystem::path statelessDirWithEncodeURL(const std::string& pathURL);
  // The path a stateless folder's name stands for; nothing for a name that is not one.
  static std::optional<std::string> statelessPathOfDir(const std::string& folderName);
  // Every waiting envelope of the secondary channel, folder by folder in directory order.
  static std::vector<std::filesystem::path> statelessEnvelopeFile();
  static std::filesystem::path generateEnvelopeNamePrefixPathURL(const std::string& prefix, int64_t milliseconds,
                                                                 const std::string& pathURL);

  static bool isExistAtPath(const std::filesystem::path& path);
  // Writes the bytes to a new file, all or nothing; NO when the file exists already or the
  // write fails (a full disk leaves no partial file).
  // Removes the temporary files that writers which no longer run left in the private folders
  // (a kill in the middle of writing an envelope); done at start-up.
  static void removeLeftoverTemporaries();
  // Makes everything the library keeps private whatever the umask (folders 0700, files 0600),
  // tightening what earlier versions left readable; done at start-up.
  static void tightenPrivateModes();
  // Makes `path` an empty file readable by the user alone when it does not exist, and makes an
  // existing one so; a database opened on it then gives its journals the same mode.
  static void makePrivateFile(const std::filesystem::path& path);
  static bool saveData(const platform::Bytes& data, const std::filesystem::path& path);
  // The file's bytes; nothing when it cannot be opened (gone meanwhile, or unreadable).
  static std::optional<platform::Bytes> readData(const std::filesystem::path& path);
  static bool removeFile(const std::filesystem::path& path);
  // Full paths of the folder's entries that do not start with "."; of those with `suffix`.
  static std::vector<std::filesystem::path> itemsInAbsDir(const std::filesystem::path& folder);
  static std::vector<std::filesystem::path> itemsInDir(const std::filesystem::path& folder, const std::string& suffix);
  // Oldest first: by the time in the name, else the file's time.
  static void sortFileWithCreatedTime(std::vector<std::filesystem::path>& files);
  // The time in milliseconds an envelope's name carries.
  static std::optional<int64_t> envelopeTime(const std::filesystem::path& file);
  // The information an envelope's name starts with: everything before its first "_".
  static std::string envelopeNameInfo(const std::filesystem::path& file);

  static std::vector<std::filesystem::path> envelopeFiles();
  static std::vector<std::filesystem::path> envelopeFilesWithSubFolder(const std::string& subFolder);
  static std::filesystem::path generateEnvelopeNamePrefix(const std::string& prefix, int64_t milliseconds);
  // Nothing for an empty sub-folder name; the folder is made when needed.
  static std::optional<std::filesystem::path> generateEnvelopeNamePrefix(const std::string& prefix,
                                                                         int64_t milliseconds,
                                                                         const std::string& subFolder);
};

}  // namespace larkspur
