#pragma once
// LKRemoteConfigUtility: where the remote configuration keeps its database and which
// application version its rows belong to. Any thread.

#include <filesystem>
#include <string>

namespace larkspur {

class LKRemoteConfigUtility {
 public:
  // The library's private folder ("<container>/Library/.larkspur"), made when missing.
  static std::filesystem::path larkspurDirectory();
  // "<private folder>/remoteConfig/remoteConfig.db"; the folder is made when missing.
  static std::filesystem::path sqliteDBFilePath();
  // The application's short version, which scopes defaults and ready configurations.
  static std::string appVersionString();
};

}  // namespace larkspur
