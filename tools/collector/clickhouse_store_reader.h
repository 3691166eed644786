#pragma once
// The page's view of the ClickHouse store: the same answers as the SQLite store's, computed by
// ClickHouse (FINAL, so copies of a resent envelope count once; read-only queries). One query at
// a time on a client of its own.

#include <mutex>

#include "tools/collector/clickhouse_client.h"
#include "tools/collector/store_reader.h"

namespace collector {

class ClickHouseStoreReader : public StoreReader {
 public:
  explicit ClickHouseStoreReader(const ClickHouseAddress& address) : client_(address) {}

  std::string kind() const override { return "clickhouse"; }
  std::string location() const override { return client_.address().display(); }
  StoreTotals totals() override;
  std::vector<BucketCount> eventsPerHour(int64_t startMs, int64_t endMs) override;
  std::vector<KeyCount> topEvents(int64_t startMs, int64_t endMs, int limit) override;
  std::vector<DaySessions> sessionsPerDay(int64_t startMs, int64_t endMs) override;
  std::vector<PageViews> pageViews(int64_t startMs, int64_t endMs, int limit) override;
  std::vector<BucketCount> devicesPerDay(int64_t startMs, int64_t endMs) override;
  std::vector<ErrorEntry> latestErrors(int limit) override;
  std::vector<EnvelopeEntry> latestEnvelopes(int limit) override;

 private:
  std::vector<std::vector<platform::Value>> rows(const std::string& sql);
  std::vector<BucketCount> bucketCounts(const std::string& sql);

  std::mutex mutex_;
  ClickHouseClient client_;
};

}  // namespace collector
