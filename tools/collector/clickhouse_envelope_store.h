#pragma once
// The envelope store for more than one machine: the same decoded rows as the SQLite store,
// written to ClickHouse over its HTTP interface, so that several collectors behind a load
// balancer share one ClickHouse cluster (collectors keep nothing themselves).
//
// Envelopes that arrive together are inserted together (EnvelopeGroups): one insert per table
// for the whole group, the rows' tables first and "envelopes" last, and each envelope is
// answered only once ClickHouse accepted all of them. Several groups are written at once, each
// by a writer with a connection of its own, as an insert mostly waits for ClickHouse. Every table is a
// ReplacingMergeTree ordered by the envelope's identity (guid, checksum) and, for rows, their place in the envelope: a
// group that failed half-way, or an envelope sent again after a lost answer, is written again and its copies collapse
// into one (of an envelope, the first to arrive). Readers ask with FINAL, so they never see a copy twice. The schema is
// clickHouseSchema().

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/collector/clickhouse_client.h"
#include "tools/collector/envelope_groups.h"
#include "tools/collector/envelope_store.h"

namespace collector {

// The statements that make the database and its tables when they are missing.
std::vector<std::string> clickHouseSchema(const std::string& database);

class ClickHouseEnvelopeStore : public EnvelopeStore {
 public:
  // Makes the database and tables when missing; throws StoreFailure when ClickHouse cannot.
  explicit ClickHouseEnvelopeStore(const ClickHouseAddress& address);

  Outcome add(const ReceivedEnvelope& received) override;

 private:
  void writeGroup(const std::vector<GroupEntry*>& group, ClickHouseClient& client);

  std::vector<std::unique_ptr<ClickHouseClient>> clients_;  // one for each writer
  std::optional<EnvelopeGroups> groups_;
};

}  // namespace collector
