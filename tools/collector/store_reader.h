#pragma once
// What the web page reads from a store: counts and short lists, computed by the store's own
// queries (so a large ClickHouse cluster does the work where the rows are). Both stores answer
// with the same numbers for the same envelopes; page_api.h turns them into the page's JSON.
//
// Times are milliseconds since 1970 (UTC), windows are [startMs, endMs). A store that cannot be
// read throws StoreFailure. Safe to call from several threads; nothing here ever writes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/collector/envelope_store.h"

namespace collector {

struct StoreTotals {
  int64_t envelopes = 0, events = 0, sessions = 0, pages = 0, errors = 0, devices = 0;
  std::optional<int64_t> lastReceivedMs;
};

struct KeyCount {
  std::string key;
  int64_t count = 0;
};

// A count in one hour or day: `bucket` is hours or days since 1970 (UTC).
struct BucketCount {
  int64_t bucket = 0;
  int64_t count = 0;
};

struct DaySessions {
  int64_t day = 0;
  int64_t sessions = 0;
  std::optional<int64_t> medianDurationMs;  // the middle duration (the later one of two)
};

struct PageViews {
  std::string pageName;
  int64_t views = 0;
  int64_t totalDurationMs = 0;
};

struct ErrorEntry {
  std::optional<int64_t> ts, errorSource;
  std::optional<std::string> context;
  std::string appkey, device;
};

struct EnvelopeEntry {
  int64_t receivedMs = 0;
  std::string path, appkey, device, guid;
  int64_t serialNum = 0, tsSecs = 0, entityBytes = 0, records = 0;
};

class StoreReader {
 public:
  virtual ~StoreReader() = default;

  virtual std::string kind() const = 0;      // "sqlite" or "clickhouse"
  virtual std::string location() const = 0;  // the file or the server, without credentials

  virtual StoreTotals totals() = 0;
  // Events with a time in the window, per hour (hours since 1970); hours without events left out.
  virtual std::vector<BucketCount> eventsPerHour(int64_t startMs, int64_t endMs) = 0;
  // The event ids seen most often in the window, most first (ties by id).
  virtual std::vector<KeyCount> topEvents(int64_t startMs, int64_t endMs, int limit) = 0;
  // Ended sessions by the day they began.
  virtual std::vector<DaySessions> sessionsPerDay(int64_t startMs, int64_t endMs) = 0;
  // Page views that began in the window, by page, most viewed first (ties by name).
  virtual std::vector<PageViews> pageViews(int64_t startMs, int64_t endMs, int limit) = 0;
  // Installations (envelope signatures) by the day their envelopes were made.
  virtual std::vector<BucketCount> devicesPerDay(int64_t startMs, int64_t endMs) = 0;
  // The latest errors, by their time (latest first; errors without a time last).
  virtual std::vector<ErrorEntry> latestErrors(int limit) = 0;
  // The latest envelopes to arrive.
  virtual std::vector<EnvelopeEntry> latestEnvelopes(int limit) = 0;
};

}  // namespace collector
