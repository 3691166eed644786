#include "tools/collector/clickhouse_envelope_store.h"

namespace collector {

using platform::Value;

namespace {

constexpr size_t kLargestGroup = 2048;
constexpr size_t kWriters = 4;
// ReplacingMergeTree keeps the copy with the largest version: this minus the time of arrival
// makes that the first copy, as in the SQLite store.
constexpr int64_t kFirstArrival = int64_t{1} << 62;

// The columns every row table begins with: the envelope it came from and its place in it.
constexpr const char* kRowKey =
    "  guid          String,\n"
    "  checksum      String,\n"
    "  ordinal       UInt32,            -- the row's place among its envelope's rows of this table\n"
    "  ts_secs       Int64,             -- the envelope's, for the partition\n"
    "  appkey        String,\n"
    "  signature     String,            -- the installation\n";

constexpr const char* kRowEngine =
    ") ENGINE = ReplacingMergeTree() PARTITION BY toYYYYMM(toDateTime(ts_secs)) ORDER BY (guid, checksum, ordinal)";

// One JSONEachRow line, built member by member.
class RowText {
 public:
  RowText& text(const char* name, const std::string& value) { return member(name, clickHouseString(value)); }
  RowText& text(const char* name, const std::optional<std::string>& value) {
    return member(name, value ? clickHouseString(*value) : "null");
  }
  RowText& integer(const char* name, int64_t value) { return member(name, std::to_string(value)); }
  RowText& integer(const char* name, const std::optional<int64_t>& value) {
    return member(name, value ? std::to_string(*value) : "null");
  }
  std::string line() const { return text_ + "}\n"; }

 private:
  RowText& member(const char* name, const std::string& json) {
    text_ += (text_.empty() ? "{\"" : ",\"") + std::string(name) + "\":" + json;
    return *this;
  }
  std::string text_;
};

std::optional<int64_t> memberInteger(const Value& object, const char* member) {
  return object.is_object() && object.contains(member) ? integerOf(object[member]) : std::nullopt;
}

std::string json(const Value& value) { return value.dump(); }

// The rows of one group, a text of JSONEachRow lines per table.
struct GroupRows {
  std::string envelopes, events, sessions, pages, sessionStarts, errors;

  void add(const ReceivedEnvelope& received) {
    const auto& envelope = received.envelope;
    const PackageRows& rows = received.rows;
    const std::string guid = envelope.guid().value_or(""), checksum = envelope.checksum().value_or("");
    auto rowOf = [&](uint32_t ordinal) {
      RowText row;
      row.text("guid", guid)
          .text("checksum", checksum)
          .integer("ordinal", ordinal)
          .integer("ts_secs", envelope.ts_secs())
          .text("appkey", envelope.address().value_or(""))
          .text("signature", envelope.signature().value_or(""));
      return row;
    };
    uint32_t ordinal = 0;
    for (const auto& row : rows.events) {
      events += rowOf(ordinal++)
                    .text("kind", row.kind)
                    .text("session_id", row.sessionId)
                    .text("event_id", textOf(row.event, "id"))
                    .integer("ts", memberInteger(row.event, "ts"))
                    .text("event_json", json(row.event))
                    .line();
    }
    ordinal = 0;
    for (const auto& row : rows.sessions) {
      const Value& session = row.session;
      sessions += rowOf(ordinal++)
                      .text("session_id", textOf(session, "id"))
                      .integer("start_time", memberInteger(session, "start_time"))
                      .integer("end_time", memberInteger(session, "end_time"))
                      .integer("duration", memberInteger(session, "duration"))
                      .integer("page_num", memberInteger(session, "$page_num"))
                      .text("session_json", json(session))
                      .line();
    }
    ordinal = 0;
    for (const auto& row : rows.pages) {
      pages += rowOf(ordinal++)
                   .text("session_id", row.sessionId)
                   .text("page_name", textOf(row.page, "page_name"))
                   .integer("type", memberInteger(row.page, "type"))
                   .integer("duration", memberInteger(row.page, "duration"))
                   .integer("ts", memberInteger(row.page, "ts"))
                   .text("page_json", json(row.page))
                   .line();
    }
    ordinal = 0;
    for (const auto& row : rows.sessionStarts) {
      sessionStarts += rowOf(ordinal++)
                           .text("session_id", textOf(row.session, "id"))
                           .integer("start_time", memberInteger(row.session, "start_time"))
                           .text("start_json", json(row.session))
                           .line();
    }
    ordinal = 0;
    for (const auto& row : rows.errors) {
      errors += rowOf(ordinal++)
                    .integer("ts", memberInteger(row.error, "ts"))
                    .integer("error_source", memberInteger(row.error, "error_source"))
                    .text("context", textOf(row.error, "context"))
                    .text("error_json", json(row.error))
                    .line();
    }
    auto records = static_cast<int64_t>(rows.events.size() + rows.sessions.size() + rows.pages.size() +
                                        rows.sessionStarts.size() + rows.errors.size());
    envelopes +=
        RowText()
            .integer("received_ms", received.receivedMs)
            .text("path", received.path)
            .text("msg_type", received.headers.msgType)
            .text("content_type", received.headers.contentType)
            .text("sdk", received.headers.sdk)
            .integer("client_ms", received.headers.clientTimeMs)
            .text("version", envelope.version().value_or(""))
            .text("appkey", envelope.address().value_or(""))
            .text("signature", envelope.signature().value_or(""))
            .integer("serial_num", envelope.serial_num())
            .integer("ts_secs", envelope.ts_secs())
            .integer("length", envelope.length())
            .integer("entity_bytes", static_cast<int64_t>(envelope.entity().value_or(platform::Bytes{}).size()))
            .integer("codex", envelope.codex())
            .text("guid", guid)
            .text("checksum", checksum)
            .text("header_json", json(received.payloadHeader))
            .text("payload_json", received.payloadJson)
            .integer("records", records)
            .integer("first_arrival", kFirstArrival - received.receivedMs)
            .line();
  }
};

}  // namespace

std::vector<std::string> clickHouseSchema(const std::string& database) {
  const std::string table = "CREATE TABLE IF NOT EXISTS " + database + ".";
  return {
      "CREATE DATABASE IF NOT EXISTS " + database,
      table +
          "envelopes (\n"
          "  received_ms   Int64,             -- when it arrived, milliseconds since 1970\n"
          "  path          String,            -- /unify_logs or /zcfg\n"
          "  msg_type      String,            -- request headers, as sent\n"
          "  content_type  String,\n"
          "  sdk           String,\n"
          "  client_ms     Int64,\n"
          "  version       String,            -- the envelope's fields\n"
          "  appkey        String,\n"
          "  signature     String,\n"
          "  serial_num    Int64,\n"
          "  ts_secs       Int64,\n"
          "  length        Int64,\n"
          "  entity_bytes  Int64,\n"
          "  codex         Int64,\n"
          "  guid          String,\n"
          "  checksum      String,\n"
          "  header_json   String,\n"
          "  payload_json  String,\n"
          "  records       Int64,             -- rows of the other tables it holds\n"
          "  first_arrival UInt64             -- 2^62 - received_ms: the copy that came first is kept\n"
          ") ENGINE = ReplacingMergeTree(first_arrival) PARTITION BY toYYYYMM(toDateTime(ts_secs))"
          " ORDER BY (guid, checksum)",
      table + "events (\n" + kRowKey +
          "  kind          String,            -- ekv or gkv\n"
          "  session_id    String,\n"
          "  event_id      Nullable(String),\n"
          "  ts            Nullable(Int64),\n"
          "  event_json    String\n" +
          kRowEngine,
      table + "sessions (\n" + kRowKey +
          "  session_id    Nullable(String),\n"
          "  start_time    Nullable(Int64),\n"
          "  end_time      Nullable(Int64),\n"
          "  duration      Nullable(Int64),\n"
          "  page_num      Nullable(Int64),\n"
          "  session_json  String\n" +
          kRowEngine,
      table + "pages (\n" + kRowKey +
          "  session_id    String,\n"
          "  page_name     Nullable(String),\n"
          "  type          Nullable(Int64),\n"
          "  duration      Nullable(Int64),\n"
          "  ts            Nullable(Int64),\n"
          "  page_json     String\n" +
          kRowEngine,
      table + "session_starts (\n" + kRowKey +
          "  session_id    Nullable(String),\n"
          "  start_time    Nullable(Int64),\n"
          "  start_json    String\n" +
          kRowEngine,
      table + "errors (\n" + kRowKey +
          "  ts            Nullable(Int64),\n"
          "  error_source  Nullable(Int64),\n"
          "  context       Nullable(String),\n"
          "  error_json    String\n" +
          kRowEngine,
  };
}

ClickHouseEnvelopeStore::ClickHouseEnvelopeStore(const ClickHouseAddress& address) {
  for (size_t writer = 0; writer < kWriters; ++writer) clients_.push_back(std::make_unique<ClickHouseClient>(address));
  for (const auto& statement : clickHouseSchema(address.database)) clients_.front()->execute(statement);
  groups_.emplace(
      [this](const std::vector<GroupEntry*>& group, size_t writer) { writeGroup(group, *clients_[writer]); },
      kLargestGroup, kWriters);
}

EnvelopeStore::Outcome ClickHouseEnvelopeStore::add(const ReceivedEnvelope& received) { return groups_->add(received); }

void ClickHouseEnvelopeStore::writeGroup(const std::vector<GroupEntry*>& group, ClickHouseClient& client) {
  GroupRows rows;
  for (const GroupEntry* entry : group) rows.add(*entry->received);
  // The envelope rows last: an envelope that is there has all its rows there too.
  for (const auto& [table, text] : {std::pair{"events", &rows.events},
                                    {"sessions", &rows.sessions},
                                    {"pages", &rows.pages},
                                    {"session_starts", &rows.sessionStarts},
                                    {"errors", &rows.errors},
                                    {"envelopes", &rows.envelopes}}) {
    if (!text->empty()) client.insert(table, *text);
  }
}

}  // namespace collector
