#pragma once
// The answers the collector sends, made from the imprint file and made again whenever the file
// changes. The file is looked at on every request (its identity, size and modification time),
// so an edit applies to the very next answer; a file that stops reading keeps the last good
// answers in force and the reason goes to the log. Safe to use from several threads.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/value.h"
#include "tools/collector/file_stamp.h"

namespace collector {

struct EncodedAnswers {
  platform::Bytes logs;    // the Thrift-encoded response to /unify_logs
  platform::Bytes config;  // the Thrift-encoded response to /zcfg
  // The imprint of /unify_logs answers, for people to read:
  // {"version": V, "properties": {KEY: {"value": TEXT or null, "ts": MS, "guid": TEXT}, ...}}
  platform::Value logsImprint;
};

class ImprintSource {
 public:
  // Reads the file; throws ImprintFileError when it cannot be read or is not a valid file.
  explicit ImprintSource(std::filesystem::path file);

  std::shared_ptr<const EncodedAnswers> current();

 private:
  std::shared_ptr<const EncodedAnswers> load(const FileStamp& stamp) const;

  std::filesystem::path file_;
  std::mutex mutex_;
  FileStamp stamp_;
  std::shared_ptr<const EncodedAnswers> answers_;
};

}  // namespace collector
