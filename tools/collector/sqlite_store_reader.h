#pragma once
// The page's view of the SQLite store: a read-only connection of its own beside the writer
// (the write-ahead log lets it read while envelopes are committed), opened after the store
// made its tables. Queries take a lock, one at a time; the page asks for little.

#include <filesystem>
#include <mutex>

#include "analytics/remoteconfig/lk_remote_config_database.h"
#include "tools/collector/store_reader.h"

namespace collector {

class SqliteStoreReader : public StoreReader {
 public:
  // Throws StoreFailure when the file cannot be opened for reading.
  explicit SqliteStoreReader(const std::filesystem::path& file);

  std::string kind() const override { return "sqlite"; }
  std::string location() const override { return file_.string(); }
  StoreTotals totals() override;
  std::vector<BucketCount> eventsPerHour(int64_t startMs, int64_t endMs) override;
  std::vector<KeyCount> topEvents(int64_t startMs, int64_t endMs, int limit) override;
  std::vector<DaySessions> sessionsPerDay(int64_t startMs, int64_t endMs) override;
  std::vector<PageViews> pageViews(int64_t startMs, int64_t endMs, int limit) override;
  std::vector<BucketCount> devicesPerDay(int64_t startMs, int64_t endMs) override;
  std::vector<ErrorEntry> latestErrors(int limit) override;
  std::vector<EnvelopeEntry> latestEnvelopes(int limit) override;

 private:
  using Row = std::vector<platform::Value>;
  std::vector<Row> rows(const std::string& sql, const std::vector<platform::Value>& arguments = {});
  // Rows of (bucket, count).
  std::vector<BucketCount> bucketCounts(const std::string& sql, const std::vector<platform::Value>& arguments);

  std::filesystem::path file_;
  std::mutex mutex_;
  larkspur::LKRemoteConfigDatabase database_;
};

}  // namespace collector
