#pragma once
// LKRemoteConfigStore: the remote configuration's persistent state in "remoteConfig.db" (see
// LKRemoteConfigUtility): the host's defaults per application version, the fetched ("ready") and
// active configuration documents, the A/B exposure bookkeeping, and exposure reports whose
// sending failed. Four tables:
//   defaultsConfigTable    one row per application version (a save replaces the version's row)
//   remoteConfigTable      at most one ready row (activeType 1) and one active row (2): a fetched
//                          document replaces the ready one, an activation turns the ready row into
//                          the only active row, and a document stored as active replaces both
//   abConfigTable          one row per report id: when its exposure was last reported
//   abConfigFailedTable    at most one report waiting to be sent again per report id
// Every value is bound as a statement parameter, so any text is stored and read back as it was.
// A change of several statements runs in one transaction and leaves nothing behind when any
// statement fails. A file that is not a readable database is logged, deleted and made anew.
// Failures are logged and answered as NO, nothing or an empty list.
//
// Threads: any thread; every statement runs on the database queue ("LKRemoteConfigdb"), one
// block at a time, while the caller waits. Never call it from a block of that queue.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/remoteconfig/lk_remote_config_database_queue.h"
#include "platform/foundation/value.h"

namespace larkspur {

inline constexpr int64_t kLKRemoteConfigReady = 1;
inline constexpr int64_t kLKRemoteConfigActive = 2;
inline constexpr const char* kLKABConfigTable = "abConfigTable";
inline constexpr const char* kLKABConfigFailedTable = "abConfigFailedTable";

class LKRemoteConfigStore {
 public:
  // The store of the running application's container, created on first use.
  static LKRemoteConfigStore& shareInstance();
  // A store over the file at `path` (its folder must exist).
  explicit LKRemoteConfigStore(std::filesystem::path path);
  LKRemoteConfigStore(const LKRemoteConfigStore&) = delete;
  LKRemoteConfigStore& operator=(const LKRemoteConfigStore&) = delete;

  // ---- life cycle ----
  // Opens the file and creates the tables.
  void createDatabase();
  bool createTables();
  void closeDataBase();
  // Closes the store and deletes its file.
  void removeDataBase();
  // Deletes the file and opens a new one, at `path` when given (else where it was).
  void resetDataBase(const std::optional<std::filesystem::path>& path = std::nullopt);
  std::filesystem::path dbPath() const;

  // ---- defaults of the current application version ----
  bool saveDefaultsConfig(const platform::Value& defaults);  // an object
  bool saveDefaultsConfigStr(const std::string& json);
  std::optional<std::string> getDefaultsConfigStr();
  platform::Value getDefaultsConfig();  // the stored object, else null

  // ---- configuration documents ----
  // Stores a document as ready (kLKRemoteConfigReady) or active (kLKRemoteConfigActive).
  bool saveRemoteConfig(const platform::Value& document, double identifier, int64_t activeStatus);
  bool saveRemoteConfigStr(const std::string& json, double identifier, int64_t activeStatus);
  // The latest row of a state for the current application version, as {column: value}; null
  // when there is none.
  platform::Value getRemoteConfigDicStrWithActiveStatus(int64_t activeStatus);
  std::optional<std::string> getRemoteConfigStrWithActiveStatus(int64_t activeStatus);
  platform::Value getRemoteConfigWithActiveStatus(int64_t activeStatus);  // its document, parsed
  // The row of a state with the largest identifier, of any application version.
  platform::Value getRemoteConfigDicStrUSingIdentifierWithActiveStatus(int64_t activeStatus);
  platform::Value getRemoteConfigUsingIdentifierWithActiveStatus(int64_t activeStatus);
  // Whether exactly one row carries the identifier.
  bool checkRemoteConfigWithIdentifier(double identifier);
  bool deleteRemoteConfigWichIdentifier(double identifier);

  enum class Activation { Activated, NothingReady, Failed };
  // Makes the ready row (the largest identifier when several) the one active row.
  Activation updateRemoteConfigReadyToActiveWithIdentifier();

  // ---- A/B exposure bookkeeping ----
  // The table names are kLKABConfigTable and kLKABConfigFailedTable; any other is refused.
  bool checkABRemoteConfigWithTableName(const std::string& table, const std::string& reportId);
  // Inserts the report id's row (its counts and fail time -1) or updates its times.
  bool saveABRemoteConfigWithModel(const platform::Value& model, const std::string& reportId, double identifier,
                                   double lastSuccessTime, double getConfigTime, double reportInterval);
  bool deleteABRemoteConfigWithTableName(const std::string& table, const std::vector<std::string>& reportIds);
  std::vector<platform::Value> getABConfigFromTableName(const std::string& table);
  std::vector<platform::Value> getABRemoteConfig();

  struct FailedReport {
    int64_t rowId = 0;
    std::string reportJson;
  };
  // Keeps a report to send again, replacing one kept for the same report id.
  bool saveFailedABRemoteConfigWithReportJson(const std::string& reportJson, const std::string& reportId);
  std::vector<FailedReport> getFailedABRemoteConfig();  // oldest first
  // Deletes the given rows only (reports kept meanwhile stay).
  bool deleteFailedABRemoteConfig(const std::vector<int64_t>& rowIds);

 private:
  std::shared_ptr<LKRemoteConfigDatabaseQueue> queue() const;
  bool inDatabase(const char* what, const std::function<bool(LKRemoteConfigDatabase&)>& work);
  bool inTransaction(const char* what, const std::function<bool(LKRemoteConfigDatabase&)>& work);
  void openFile(bool replaceDamaged);

  mutable std::mutex mutex_;  // guards the two members below, not the database
  std::filesystem::path dbPath_;
  std::shared_ptr<LKRemoteConfigDatabaseQueue> dbQueue_;
};

}  // namespace larkspur
