#pragma once
// The embedded envelope store: one SQLite file (write-ahead log, full synchronisation, so a
// committed envelope survives a crash or power loss), readable at any time with the sqlite3
// program. The schema is kSqliteSchema; PRAGMA user_version says which schema a file holds.
//
// Threads: the server's request threads call `add` at once. Envelopes that arrive together are
// stored in one transaction (EnvelopeGroups), each in a savepoint of its own so that one that
// fails leaves the others; the fsync of a commit is shared by the whole group. A thread of its
// own copies the write-ahead log into the database (passive checkpoints, a few times a second),
// so that commits seldom wait for a checkpoint; the writer checkpoints itself only when the log
// has grown large.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "analytics/remoteconfig/lk_remote_config_database.h"
#include "tools/collector/envelope_groups.h"
#include "tools/collector/envelope_store.h"

namespace collector {

extern const char* const kSqliteSchema;

class SqliteEnvelopeStore : public EnvelopeStore {
 public:
  // Opens the file, making it and its tables when needed. Throws StoreFailure when it cannot,
  // or when the file holds a schema this collector does not know.
  explicit SqliteEnvelopeStore(const std::filesystem::path& file);
  ~SqliteEnvelopeStore() override;

  Outcome add(const ReceivedEnvelope& received) override;

 private:
  void checkpoints();
  void writeGroup(const std::vector<GroupEntry*>& group);
  Outcome insert(const ReceivedEnvelope& received);
  void run(const std::string& sql, const std::vector<platform::Value>& arguments = {});
  void insertRows(int64_t envelopeId, const PackageRows& rows);

  larkspur::LKRemoteConfigDatabase database_;      // used by the writer thread only
  larkspur::LKRemoteConfigDatabase checkpointer_;  // used by the checkpoint thread only
  std::mutex checkpointMutex_;
  std::condition_variable checkpointWake_;
  bool ending_ = false;
  std::thread checkpointThread_;
  std::optional<EnvelopeGroups> groups_;  // made last, so ended first
};

}  // namespace collector
