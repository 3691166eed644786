/*
 * Builds the library's private folders under the application's Library directory, as ".larkspur"
 * or a named folder inside it. Each call creates any missing folders, parents included; a creation
 * error is caught in the error code and not thrown, and the path is returned either way.
 */
#include "analytics/envelope/lk_file_utility.h"

#include <system_error>

#include "platform/foundation/sandbox.h"

namespace larkspur {

std::filesystem::path LKFileUtility::privateFolder() { return privateSubfolder(""); }

std::filesystem::path LKFileUtility::privateSubfolder(const std::string& name) {
  auto folder = platform::Sandbox::libraryDirectory() / ".larkspur";
  if (!name.empty()) folder /= name;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return folder;
}

}  // namespace larkspur
