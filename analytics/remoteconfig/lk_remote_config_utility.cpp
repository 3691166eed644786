#include "analytics/remoteconfig/lk_remote_config_utility.h"

#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_utils.h"

namespace larkspur {

// The paths follow the container of the running application each time they are asked for, as
// the record stores' do, so a process that switches containers (tests do) never writes into the
// previous one.
std::filesystem::path LKRemoteConfigUtility::larkspurDirectory() { return LKFileUtility::privateFolder(); }

std::filesystem::path LKRemoteConfigUtility::sqliteDBFilePath() {
  return LKFileUtility::privateSubfolder("remoteConfig") / "remoteConfig.db";
}

std::string LKRemoteConfigUtility::appVersionString() { return LKUtils::appShortVersionString(); }

}  // namespace larkspur
