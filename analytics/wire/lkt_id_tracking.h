/*
 * Declares three records over the shared field machinery. IdSnapshot holds one identifier value
 * with a timestamp and version. IdJournal records one change from old_id to new_id within a
 * domain. IdTracking gathers snapshots keyed by text, a list of journals and a checksum, so
 * writing, reading, archiving and describing it recurse into each snapshot and journal through
 * their own operations.
 */
#pragma once
// The identifier-tracking record: each device identifier's current value and the journal of
// its changes.

#include "analytics/wire/lkt_field.h"

namespace larkspur {

// Struct "IdSnapshot": 1 identity (string), 2 ts (i64), 3 version (i32); all required.
class LKTIdSnapshot {
  LKT_FIELD(std::optional<std::string>, identity, Identity)
  LKT_FIELD(int64_t, ts, Ts)
  LKT_FIELD(int32_t, version, Version)
  LKT_RECORD_OPERATIONS(LKTIdSnapshot)

 public:
  static constexpr const char* kStructName = "IdSnapshot";
  static constexpr const char* kDisplayName = "IdSnapshot";

  // Sets all three flags, even when identity is nullopt.
  static LKTIdSnapshot initWithIdentity(std::optional<std::string> identity, int64_t ts, int32_t version) {
    LKTIdSnapshot record;
    record.setIdentity(std::move(identity));
    record.setTs(ts);
    record.setVersion(version);
    return record;
  }

  template <typename Self, typename Visitor>
  static void fields(Self& self, Visitor& visit) {
    visit(1, "identity", true, self.identity_);
    visit(2, "ts", true, self.ts_);
    visit(3, "version", true, self.version_);
  }
};

// Struct "IdJournal": 1 domain (string, required), 2 old_id (string), 3 new_id (string,
// required), 4 ts (i64, required).
class LKTIdJournal {
  LKT_FIELD(std::optional<std::string>, domain, Domain)
  LKT_FIELD(std::optional<std::string>, old_id, Old_id)
  LKT_FIELD(std::optional<std::string>, new_id, New_id)
  LKT_FIELD(int64_t, ts, Ts)
  LKT_RECORD_OPERATIONS(LKTIdJournal)

 public:
  static constexpr const char* kStructName = "IdJournal";
  static constexpr const char* kDisplayName = "IdJournal";

  static LKTIdJournal initWithDomain(std::optional<std::string> domain, std::optional<std::string> old_id,
                                     std::optional<std::string> new_id, int64_t ts) {
    LKTIdJournal record;
    record.setDomain(std::move(domain));
    record.setOld_id(std::move(old_id));
    record.setNew_id(std::move(new_id));
    record.setTs(ts);
    return record;
  }

  template <typename Self, typename Visitor>
  static void fields(Self& self, Visitor& visit) {
    visit(1, "domain", true, self.domain_);
    // old_id is the journal's only optional field, so a journal without an old value still passes
    // validate().
    visit(2, "old_id", false, self.old_id_);
    visit(3, "new_id", true, self.new_id_);
    visit(4, "ts", true, self.ts_);
  }
};

// Struct "IdTracking": 1 snapshots (map text -> IdSnapshot, required), 2 journals (list of
// IdJournal), 3 checksum (string).
class LKTIdTracking {
  // Snapshots keep insertion order when written and described; on read, a repeated key keeps the
  // last snapshot.
  LKT_FIELD(std::optional<LKTDict<LKTIdSnapshot>>, snapshots, Snapshots)
  LKT_FIELD(std::optional<std::vector<LKTIdJournal>>, journals, Journals)
  LKT_FIELD(std::optional<std::string>, checksum, Checksum)
  LKT_RECORD_OPERATIONS(LKTIdTracking)

 public:
  static constexpr const char* kStructName = "IdTracking";
  static constexpr const char* kDisplayName = "IdTracking";

  // Every flag ends up set, so nullopt journals or checksum count as present for equality although
  // neither is written.
  static LKTIdTracking initWithSnapshots(std::optional<LKTDict<LKTIdSnapshot>> snapshots,
                                         std::optional<std::vector<LKTIdJournal>> journals,
                                         std::optional<std::string> checksum) {
    LKTIdTracking record;
    record.setSnapshots(std::move(snapshots));
    record.setJournals(std::move(journals));
    record.setChecksum(std::move(checksum));
    return record;
  }

  template <typename Self, typename Visitor>
  static void fields(Self& self, Visitor& visit) {
    // validate() checks only these three flags and does not look into the nested snapshots or
    // journals.
    visit(1, "snapshots", true, self.snapshots_);
    visit(2, "journals", false, self.journals_);
    visit(3, "checksum", false, self.checksum_);
  }
};

}  // namespace larkspur
