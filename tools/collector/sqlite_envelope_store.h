#pragma once
// The embedded envelope store: one SQLite file (write-ahead log, full synchronisation, so a
// committed envelope survives a crash or power loss), readable at any time with the sqlite3
// program. The schema is kSqliteSchema; PRAGMA user_version says which schema a file holds.
//
// Threads: the server's request threads call `add` at once. One writer thread takes every
// envelope waiting, stores them in one transaction (each in a savepoint of its own, so one that
// fails leaves the others), commits, and only then lets each `add` return: the fsync of a commit
// is shared by all the envelopes that arrived while the previous one was written.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "analytics/remoteconfig/lk_remote_config_database.h"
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
  struct Pending {
    const ReceivedEnvelope* received;
    bool done = false;
    Outcome outcome = Outcome::Stored;
    std::optional<std::string> failure;
  };

  void writeGroups();
  void writeGroup(const std::vector<Pending*>& group);
  Outcome insert(const ReceivedEnvelope& received);
  void run(const std::string& sql, const std::vector<platform::Value>& arguments = {});
  void insertRows(int64_t envelopeId, const PackageRows& rows);

  larkspur::LKRemoteConfigDatabase database_;  // used by the writer thread only
  std::mutex mutex_;
  std::condition_variable arrived_, written_;
  std::deque<Pending*> waiting_;
  bool ending_ = false;
  std::thread writer_;
};

}  // namespace collector
