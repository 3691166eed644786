/*
 * Answers read-only queries against the SQLite file the envelope store writes. Every public query
 * goes through rows, which runs one statement on a single read-only connection under mutex_ and
 * turns each result row into a vector of values. The query then maps those values into its result
 * structs with the row helpers. Ranges include the start and exclude the end, in milliseconds;
 * devicesPerDay converts them to the envelope's seconds.
 */
#include "tools/collector/sqlite_store_reader.h"

#include <algorithm>
#include <map>

#include "tools/collector/store_rows.h"

namespace collector {

using platform::Value;

namespace {

// Bucket widths for integer division of millisecond times: 3600000 ms per hour and 86400000 ms per
// day.
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 86'400'000;

}  // namespace

SqliteStoreReader::SqliteStoreReader(const std::filesystem::path& file) : file_(file), database_(file.string()) {
  // Opened read-only, and query_only as well, so no statement from this connection can change the
  // file.
  if (!database_.openWithFlags(SQLITE_OPEN_READONLY) || !database_.executeStatements("PRAGMA query_only=1")) {
    throw StoreFailure("cannot open the database " + file.string() + " for reading");
  }
  // A locked database is retried for an interval of 2.0 before a query fails.
  database_.setMaxBusyRetryTimeInterval(2.0);
  database_.setShouldCacheStatements(true);
}

std::vector<SqliteStoreReader::Row> SqliteStoreReader::rows(const std::string& sql,
                                                            const std::vector<Value>& arguments) {
  // One connection serves every thread, so each query holds the mutex until all of its rows are
  // copied out.
  std::lock_guard lock(mutex_);
  auto results = database_.executeQuery(sql, arguments);
  if (!results) throw StoreFailure("cannot read the database: " + database_.lastErrorMessage());
  std::vector<Row> all;
  while (results->next()) {
    Row row;
    // A column with no value becomes a null Value.
    for (int i = 0; i < results->columnCount(); ++i) row.push_back(results->objectForColumnIndex(i).value_or(Value()));
    all.push_back(std::move(row));
  }
  // next() returns false both at the end and on an error, so the error flag is checked after the
  // loop. The message is taken before close.
  bool failed = database_.hadError();
  std::string problem = database_.lastErrorMessage();
  results->close();
  if (failed) throw StoreFailure("cannot read the database: " + problem);
  return all;
}

StoreTotals SqliteStoreReader::totals() {
  // One row of scalar subqueries. max(received_ms) is NULL on an empty table, which is why the
  // last field is optional.
  auto row =
      rows(
          "SELECT (SELECT count(*) FROM envelopes), (SELECT count(*) FROM events), (SELECT count(*) FROM sessions),"
          " (SELECT count(*) FROM pages), (SELECT count(*) FROM errors), (SELECT count(DISTINCT signature) FROM "
          "envelopes),"
          " (SELECT max(received_ms) FROM envelopes)")
          .at(0);
  return {rowInteger(row[0]), rowInteger(row[1]), rowInteger(row[2]),        rowInteger(row[3]),
          rowInteger(row[4]), rowInteger(row[5]), rowOptionalInteger(row[6])};
}

std::vector<BucketCount> SqliteStoreReader::bucketCounts(const std::string& sql, const std::vector<Value>& arguments) {
  std::vector<BucketCount> counts;
  // Column 0 is the bucket number and column 1 its count.
  for (const auto& row : rows(sql, arguments)) counts.push_back({rowInteger(row[0]), rowInteger(row[1])});
  return counts;
}

std::vector<BucketCount> SqliteStoreReader::eventsPerHour(int64_t startMs, int64_t endMs) {
  // Integer division gives the hour number: ts 7200000 falls in bucket 2. Events with a NULL ts
  // fail the WHERE and are not counted.
  return bucketCounts("SELECT ts / ?, count(*) FROM events WHERE ts >= ? AND ts < ? GROUP BY 1 ORDER BY 1",
                      {kHourMs, startMs, endMs});
}

std::vector<KeyCount> SqliteStoreReader::topEvents(int64_t startMs, int64_t endMs, int limit) {
  std::vector<KeyCount> counts;
  // Ties in count are ordered by event_id, so equal counts always come in the same order.
  for (const auto& row : rows("SELECT event_id, count(*) AS n FROM events"
                              " WHERE ts >= ? AND ts < ? AND event_id IS NOT NULL"
                              " GROUP BY event_id ORDER BY n DESC, event_id LIMIT ?",
                              {startMs, endMs, limit})) {
    counts.push_back({rowText(row[0]), rowInteger(row[1])});
  }
  return counts;
}

std::vector<DaySessions> SqliteStoreReader::sessionsPerDay(int64_t startMs, int64_t endMs) {
  // SQLite has no median: the durations of each day come sorted and the middle one is taken.
  std::map<int64_t, std::pair<int64_t, std::vector<int64_t>>> days;
  // Every session counts toward its day, but only sessions with a duration take part in the
  // median.
  for (const auto& row : rows("SELECT start_time / ?, duration FROM sessions WHERE start_time >= ? AND start_time < ?"
                              " ORDER BY 1, 2",
                              {kDayMs, startMs, endMs})) {
    auto& [sessions, durations] = days[rowInteger(row[0])];
    ++sessions;
    if (auto duration = rowOptionalInteger(row[1])) durations.push_back(*duration);
  }
  std::vector<DaySessions> result;
  for (const auto& [day, entry] : days) {
    const auto& durations = entry.second;
    std::optional<int64_t> median;
    // Durations arrive sorted per day, so index size/2 is the middle. [10, 20, 30] gives 20, and
    // [10, 20, 30, 40] gives 30, the upper of the two middle values.
    if (!durations.empty()) median = durations[durations.size() / 2];
    result.push_back({day, entry.first, median});
  }
  return result;
}

std::vector<PageViews> SqliteStoreReader::pageViews(int64_t startMs, int64_t endMs, int limit) {
  std::vector<PageViews> views;
  // coalesce makes the total 0 when every duration in a group is NULL.
  for (const auto& row : rows("SELECT page_name, count(*) AS n, coalesce(sum(duration), 0) FROM pages"
                              " WHERE ts >= ? AND ts < ? AND page_name IS NOT NULL"
                              " GROUP BY page_name ORDER BY n DESC, page_name LIMIT ?",
                              {startMs, endMs, limit})) {
    views.push_back({rowText(row[0]), rowInteger(row[1]), rowInteger(row[2])});
  }
  return views;
}

std::vector<BucketCount> SqliteStoreReader::devicesPerDay(int64_t startMs, int64_t endMs) {
  // The bounds are cut to whole seconds (1500 ms becomes 1). Days are ts_secs / 86400, counting
  // distinct installation signatures per day.
  return bucketCounts(
      "SELECT ts_secs / 86400, count(DISTINCT signature) FROM envelopes"
      " WHERE ts_secs >= ? AND ts_secs < ? GROUP BY 1 ORDER BY 1",
      {startMs / 1000, endMs / 1000});
}

std::vector<ErrorEntry> SqliteStoreReader::latestErrors(int limit) {
  std::vector<ErrorEntry> errors;
  // Errors with no ts sort last and the newest come first; equal times are ordered by signature
  // and then context.
  for (const auto& row : rows("SELECT e.ts, e.error_source, e.context, v.appkey, v.signature"
                              " FROM errors e JOIN envelopes v ON v.id = e.envelope_id"
                              " ORDER BY e.ts IS NULL, e.ts DESC, v.signature, e.context LIMIT ?",
                              {limit})) {
    errors.push_back({rowOptionalInteger(row[0]), rowOptionalInteger(row[1]), rowOptionalText(row[2]), rowText(row[3]),
                      rowText(row[4])});
  }
  return errors;
}

std::vector<EnvelopeEntry> SqliteStoreReader::latestEnvelopes(int limit) {
  std::vector<EnvelopeEntry> envelopes;
  // Each envelope's item count is the sum of its rows in the five child tables. The sort keys
  // after received_ms keep the order the same for envelopes that arrived in the same millisecond.
  for (const auto& row : rows(
           "SELECT received_ms, path, appkey, signature, guid, serial_num, ts_secs, entity_bytes,"
           " (SELECT count(*) FROM events WHERE envelope_id = v.id) + (SELECT count(*) FROM sessions WHERE envelope_id "
           "= v.id) + (SELECT count(*) FROM pages WHERE envelope_id = v.id) + (SELECT count(*) FROM session_starts"
           " WHERE envelope_id = v.id) + (SELECT count(*) FROM errors WHERE envelope_id = v.id)"
           " FROM envelopes v ORDER BY received_ms DESC, ts_secs DESC, serial_num DESC, guid DESC LIMIT ?",
           {limit})) {
    envelopes.push_back({rowInteger(row[0]), rowText(row[1]), rowText(row[2]), rowText(row[3]), rowText(row[4]),
                         rowInteger(row[5]), rowInteger(row[6]), rowInteger(row[7]), rowInteger(row[8])});
  }
  return envelopes;
}

}  // namespace collector
