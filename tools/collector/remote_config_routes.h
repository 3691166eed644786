#pragma once
// The collector's remote-configuration endpoints, beside the uploads:
//   POST /v1/fetch  answers the configuration document of remote-config.json (in the data
//                   folder), read again whenever the file changes
//   POST /ablog     stores the list of exposure reports it carries in the table ab_exposures
//                   of the collector's database, and answers 200 only once they are committed
// Their documentation is kRemoteConfigHelp (part of --help).
//
// Threads: the server's request threads call fetch() and exposures() at once.

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "analytics/remoteconfig/lk_remote_config_database.h"
#include "tools/collector/envelope_intake.h"
#include "tools/collector/file_stamp.h"

namespace collector {

class CollectorServer;

extern const char* const kRemoteConfigHelp;
extern const char* const kExposureSchema;
extern const char* const kDefaultRemoteConfigFile;

class RemoteConfigFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The answer to /v1/fetch made from the file: its object, with "ts" (the file's modification
// time in seconds) when the file names none. Throws RemoteConfigFileError saying what is wrong.
std::string fetchAnswerOf(const std::string& fileText, int64_t modifiedSeconds);

class RemoteConfigRoutes {
 public:
  // Writes the default remote-config.json when the data folder has none and opens the database.
  // Throws RemoteConfigFileError when the file is not valid, StoreFailure when the database
  // cannot be opened.
  RemoteConfigRoutes(const std::filesystem::path& dataFolder, const std::filesystem::path& databaseFile);

  // Adds POST /v1/fetch and POST /ablog to the server.
  void addTo(CollectorServer& server);

  IntakeAnswer fetch(const std::string& body);
  IntakeAnswer exposures(const std::string& body);

 private:
  std::shared_ptr<const std::string> currentAnswer();

  std::filesystem::path file_;
  std::mutex fileMutex_;
  FileStamp stamp_;
  std::shared_ptr<const std::string> answer_;

  std::mutex databaseMutex_;
  larkspur::LKRemoteConfigDatabase database_;
};

}  // namespace collector
