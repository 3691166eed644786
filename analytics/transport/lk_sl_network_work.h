#pragma once
// LKSLNetworkWork: one upload run of the secondary channel's outbox ("stateless", a folder per
// path). Each file goes, oldest first, to its path on the channel's host; any 200 counts as
// delivered and the answer is not read. A passing failure (no answer, a 5xx, 408, 429, a timeout)
// stops the run: that file and the ones after it wait for the next flush. A permanent refusal
// (any other 4xx) drops the file with an error log line, so one bad file never holds up the rest.
//
// The outbox is capped: at most maxFiles files, maxBytes bytes, none older than maxAgeMS; the
// oldest go first, each with a log line. A new file makes room before it is written; a flush
// trims before it sends.
//
// The host is the imprint's "sl_domain_p" when that is a host name, else the primary collection
// host. A path that is itself a whole URL is used only when it is https (http for a loopback
// host) to the collection service's own host or one below its domain.
//
// Runs on LKConfigureCache's slnetworkerQueue, one run at a time; the statics may be called
// from any thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/transport/lk_network_work.h"
#include "platform/dispatch/operation_queue.h"
#include "platform/foundation/value.h"

namespace larkspur {

struct LKSLOutboxLimits {
  size_t maxFiles = 100;
  uint64_t maxBytes = 4 * 1024 * 1024;
  int64_t maxAgeMS = 7LL * 24 * 3600 * 1000;
};

class LKSLNetworkWork : public platform::Operation {
 public:
  void main() override;

  void setEnvelopeFilePaths(std::vector<std::filesystem::path> paths);
  std::vector<std::filesystem::path> envelopeFilePaths() const;

  LKPostOutcome postDataWithFile(const std::filesystem::path& path);
  LKPostOutcome postDataToServer(const std::string& url, const std::filesystem::path& path);

  // Where a stored file goes; nothing when its folder names no path, or names a whole URL that
  // may not be used, or no host is known.
  static std::optional<std::string> uploadURL(const std::filesystem::path& file);

  // Writes an envelope into the path's folder (all or nothing, under a free name), after making
  // room for it; the file, or nothing when it could not be written.
  static std::optional<std::filesystem::path> storeEnvelope(const platform::Bytes& envelope, const std::string& info,
                                                            int64_t milliseconds, const std::string& pathURL);
  // Queues one run for these files on the channel's queue.
  static void queueFiles(std::vector<std::filesystem::path> files);
  // What LKConfigureCache's flushStatelessFile does: removes what killed writers left, trims the
  // outbox and queues one run for every file left, oldest first.
  static void flush();
  // Makes flushStatelessFile reach flush(); done by every builder, and at start-up.
  static void installFlushHandler();

  static void setOutboxLimits(const LKSLOutboxLimits& limits);
  static LKSLOutboxLimits outboxLimits();
  // Drops what is beyond the limits, leaving room for `incomingFiles` more files of
  // `incomingBytes` bytes in all.
  static void trimOutbox(size_t incomingFiles = 0, uint64_t incomingBytes = 0);

 private:
  void forget(const std::filesystem::path& path);

  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> envelopeFilePaths_;
};

}  // namespace larkspur
