#include "tools/collector/clickhouse_store_reader.h"

#include "tools/collector/store_rows.h"

namespace collector {

namespace {

std::string number(int64_t value) { return std::to_string(value); }

// "ts >= START AND ts < END" for a column.
std::string within(const char* column, int64_t start, int64_t end) {
  return std::string(column) + " >= " + number(start) + " AND " + column + " < " + number(end);
}

}  // namespace

std::vector<std::vector<platform::Value>> ClickHouseStoreReader::rows(const std::string& sql) {
  std::lock_guard lock(mutex_);
  return client_.select(sql);
}

std::vector<BucketCount> ClickHouseStoreReader::bucketCounts(const std::string& sql) {
  std::vector<BucketCount> counts;
  for (const auto& row : rows(sql)) counts.push_back({rowInteger(row.at(0)), rowInteger(row.at(1))});
  return counts;
}

StoreTotals ClickHouseStoreReader::totals() {
  auto all = rows(
      "SELECT (SELECT count() FROM envelopes FINAL), (SELECT count() FROM events FINAL),"
      " (SELECT count() FROM sessions FINAL), (SELECT count() FROM pages FINAL), (SELECT count() FROM errors FINAL),"
      " (SELECT uniqExact(signature) FROM envelopes FINAL),"
      " (SELECT if(count() = 0, NULL, max(received_ms)) FROM envelopes FINAL)");
  const auto& row = all.at(0);
  return {rowInteger(row.at(0)), rowInteger(row.at(1)), rowInteger(row.at(2)),        rowInteger(row.at(3)),
          rowInteger(row.at(4)), rowInteger(row.at(5)), rowOptionalInteger(row.at(6))};
}

std::vector<BucketCount> ClickHouseStoreReader::eventsPerHour(int64_t startMs, int64_t endMs) {
  return bucketCounts("SELECT intDiv(assumeNotNull(ts), 3600000) AS hour, count() FROM events FINAL WHERE " +
                      within("ts", startMs, endMs) + " GROUP BY hour ORDER BY hour");
}

std::vector<KeyCount> ClickHouseStoreReader::topEvents(int64_t startMs, int64_t endMs, int limit) {
  std::vector<KeyCount> counts;
  for (const auto& row : rows("SELECT assumeNotNull(event_id) AS id, count() AS n FROM events FINAL WHERE " +
                              within("ts", startMs, endMs) +
                              " AND isNotNull(event_id) GROUP BY id ORDER BY n DESC, id LIMIT " + number(limit))) {
    counts.push_back({rowText(row.at(0)), rowInteger(row.at(1))});
  }
  return counts;
}

std::vector<DaySessions> ClickHouseStoreReader::sessionsPerDay(int64_t startMs, int64_t endMs) {
  // quantileExact(0.5) takes the element at n/2 of the sorted durations, as the SQLite store.
  std::vector<DaySessions> days;
  for (const auto& row : rows("SELECT intDiv(assumeNotNull(start_time), 86400000) AS day, count(),"
                              " quantileExact(0.5)(duration) FROM sessions FINAL WHERE " +
                              within("start_time", startMs, endMs) + " GROUP BY day ORDER BY day")) {
    days.push_back({rowInteger(row.at(0)), rowInteger(row.at(1)), rowOptionalInteger(row.at(2))});
  }
  return days;
}

std::vector<PageViews> ClickHouseStoreReader::pageViews(int64_t startMs, int64_t endMs, int limit) {
  std::vector<PageViews> views;
  for (const auto& row : rows("SELECT assumeNotNull(page_name) AS name, count() AS n, sum(ifNull(duration, 0))"
                              " FROM pages FINAL WHERE " +
                              within("ts", startMs, endMs) +
                              " AND isNotNull(page_name) GROUP BY name ORDER BY n DESC, name LIMIT " + number(limit))) {
    views.push_back({rowText(row.at(0)), rowInteger(row.at(1)), rowInteger(row.at(2))});
  }
  return views;
}

std::vector<BucketCount> ClickHouseStoreReader::devicesPerDay(int64_t startMs, int64_t endMs) {
  return bucketCounts("SELECT intDiv(ts_secs, 86400) AS day, uniqExact(signature) FROM envelopes FINAL WHERE " +
                      within("ts_secs", startMs / 1000, endMs / 1000) + " GROUP BY day ORDER BY day");
}

std::vector<ErrorEntry> ClickHouseStoreReader::latestErrors(int limit) {
  std::vector<ErrorEntry> errors;
  for (const auto& row : rows("SELECT ts, error_source, context, appkey, signature FROM errors FINAL"
                              " ORDER BY isNull(ts), ts DESC, signature, context LIMIT " +
                              number(limit))) {
    errors.push_back({rowOptionalInteger(row.at(0)), rowOptionalInteger(row.at(1)), rowOptionalText(row.at(2)),
                      rowText(row.at(3)), rowText(row.at(4))});
  }
  return errors;
}

std::vector<EnvelopeEntry> ClickHouseStoreReader::latestEnvelopes(int limit) {
  std::vector<EnvelopeEntry> envelopes;
  for (const auto& row : rows("SELECT received_ms, path, appkey, signature, guid, serial_num, ts_secs, entity_bytes,"
                              " records FROM envelopes FINAL"
                              " ORDER BY received_ms DESC, ts_secs DESC, serial_num DESC, guid DESC LIMIT " +
                              number(limit))) {
    envelopes.push_back({rowInteger(row.at(0)), rowText(row.at(1)), rowText(row.at(2)), rowText(row.at(3)),
                         rowText(row.at(4)), rowInteger(row.at(5)), rowInteger(row.at(6)), rowInteger(row.at(7)),
                         rowInteger(row.at(8))});
  }
  return envelopes;
}

}  // namespace collector
