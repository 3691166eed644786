#pragma once
// The embedded envelope store: one SQLite file (write-ahead log, full synchronisation, so a
// committed envelope survives a crash or power loss), readable at any time with the sqlite3
// program. The schema is kSqliteSchema; PRAGMA user_version says which schema a file holds.
//
// Threads: the server's request threads call `add` at once; one lock serialises the writes (one
// transaction per envelope), as the file has one writer at a time anyway.

#include <filesystem>
#include <mutex>

#include "analytics/remoteconfig/lk_remote_config_database.h"
#include "tools/collector/envelope_store.h"

namespace collector {

extern const char* const kSqliteSchema;

class SqliteEnvelopeStore : public EnvelopeStore {
 public:
  // Opens the file, making it and its tables when needed. Throws StoreFailure when it cannot,
  // or when the file holds a schema this collector does not know.
  explicit SqliteEnvelopeStore(const std::filesystem::path& file);

  Outcome add(const ReceivedEnvelope& received) override;

 private:
  void run(const std::string& sql, const std::vector<platform::Value>& arguments = {});
  void insertRows(int64_t envelopeId, const PackageRows& rows);

  std::mutex mutex_;
  larkspur::LKRemoteConfigDatabase database_;
};

}  // namespace collector
