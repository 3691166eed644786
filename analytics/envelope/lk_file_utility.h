#pragma once
// LKFileUtility: the library's folders. Everything the library keeps on disk lives in its
// private folder ".larkspur" inside the application's Library folder.

#include <filesystem>
#include <string>

namespace larkspur {

class LKFileUtility {
 public:
  // "<container>/Library/.larkspur", created on first use.
  static std::filesystem::path privateFolder();
  // A folder inside the private folder, created with its parents on first use.
  static std::filesystem::path privateSubfolder(const std::string& name);
  // The record stores.
  static std::filesystem::path uaDBFilePath() { return privateFolder() / "ua.db"; }
  static std::filesystem::path ucDBFilePath() { return privateFolder() / "uc.db"; }
};

}  // namespace larkspur
