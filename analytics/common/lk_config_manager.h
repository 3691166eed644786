#pragma once
// LKConfigManager: the field configuration. The server's imprint key "cfgfd" ("<version>@<header
// mask>,<inner mask>") switches each header and inner fact the library may collect on or off;
// with no configuration every field is on. The table survives restarts in the file
// "lkconfig/serverConfig" of the library's private folder.
//
// Threads: any thread. The two tables are guarded by one lock. Saving writes the file outside
// it; the first question after start-up reads the server file under it, once.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace larkspur {

class LKConfigManager {
 public:
  static LKConfigManager& shareInstance();
  LKConfigManager();

  static bool isValidField(const std::string& field);
  bool doIsValidField(const std::string& field);

  // Type 1 local, 2 server; anything but a dictionary is ignored.
  static void saveConfig(const platform::Value& config, int type);
  void doSaveConfig(const platform::Value& config, int type);

  // Reads "cfgfd" from the stored imprint, saves its table and, when that is not empty, makes it
  // the shared manager's table.
  void updateServerConfig();

  platform::Value readLocalConfig();
  void saveLocalConfig(const platform::Value& config);
  platform::Value readServerConfig();
  void saveServerConfig(const platform::Value& config);
  std::filesystem::path localFilePath();
  std::filesystem::path serverPath();
  static std::filesystem::path configDirectory();

  // "cfgfd" text -> field table (empty when malformed).
  static platform::Value serverConfigDic(const std::string& text);
  static platform::Value LKlocalConfigDic();
  static const std::vector<std::string>& LKlocalConfigHeaderArr();
  static const std::vector<std::string>& LKlocalConfigInnerArr();
  static std::string LKtoBinarySystemWithDecimalSystem(const std::string& decimal);
  static platform::Value LKReverse_localArr(const std::string& binary, const std::vector<std::string>& fields);

  platform::Value localConfig() const;
  platform::Value serverConfig() const;
  void setServerConfig(platform::Value config);

 private:
  mutable std::mutex mutex_;
  platform::Value localConfig_;
  platform::Value serverConfig_;
  // The server file was read and held no table; it is read again only after it is saved anew.
  bool serverFileEmpty_ = false;
};

}  // namespace larkspur
