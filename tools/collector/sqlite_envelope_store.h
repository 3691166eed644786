#pragma once
// The embedded envelope store: one SQLite file with a write-ahead log, readable at any time
// with the sqlite3 program. An envelope is answered only once the log holding its commit is
// synced to the disk, so an acknowledged envelope survives a crash or power loss. The schema is kSqliteSchema; PRAGMA
// user_version says which schema a file holds.
//
// Threads: the server's request threads call `add` at once. Envelopes that arrive together are
// stored in one transaction (EnvelopeGroups), each in a savepoint of its own so that one that
// fails leaves the others. The writer commits without waiting for the disk (synchronous=NORMAL)
// and goes on with the next group while a thread of EnvelopeGroups syncs the log once for all
// the groups committed meanwhile and only then lets them be answered: the cost of a sync is
// shared by every envelope that arrived during the previous one, and writing overlaps syncing. A thread of its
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
  // An envelope's statements with their arguments.
  struct PreparedEnvelope {
    std::vector<platform::Value> envelope;
    std::vector<std::pair<const char*, std::vector<platform::Value>>> rows;
  };
  static PreparedEnvelope prepare(const ReceivedEnvelope& received);

  void checkpoints();
  void syncLog();
  void writeGroup(const std::vector<GroupEntry*>& group);
  Outcome insert(PreparedEnvelope& prepared);
  void run(const std::string& sql, const std::vector<platform::Value>& arguments = {});

  larkspur::LKRemoteConfigDatabase database_;      // used by the writer thread only
  larkspur::LKRemoteConfigDatabase checkpointer_;  // used by the checkpoint thread only
  int logFile_ = -1;                               // the write-ahead log, for syncing it
  std::mutex checkpointMutex_;
  std::condition_variable checkpointWake_;
  bool ending_ = false;
  std::thread checkpointThread_;
  std::optional<EnvelopeGroups> groups_;  // made last, so ended first
};

}  // namespace collector
