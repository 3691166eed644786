/*
 * Declares the imprint record, a text-keyed map of LKTImprintValue entries with a version and a
 * checksum, together with the entry record itself. Both get their wire, archive and description
 * behavior from LKT_RECORD_OPERATIONS, and the map's values pass through LKTImprintValue's own
 * operations.
 */
#pragma once
// The imprint: the server's named settings (LKTImprint), each an LKTImprintValue.

#include "analytics/wire/lkt_field.h"

namespace larkspur {

// Struct "ImprintValue": 1 value (string), 2 ts (i64, required), 3 guid (string, required).
class LKTImprintValue {
  // value is the entry's only optional field, so an entry may carry just ts and guid.
  LKT_FIELD(std::optional<std::string>, value, Value)
  LKT_FIELD(int64_t, ts, Ts)
  LKT_FIELD(std::optional<std::string>, guid, Guid)
  LKT_RECORD_OPERATIONS(LKTImprintValue)

 public:
  static constexpr const char* kStructName = "ImprintValue";
  static constexpr const char* kDisplayName = "ImprintValue";

  static LKTImprintValue initWithValue(std::optional<std::string> value, int64_t ts, std::optional<std::string> guid) {
    LKTImprintValue record;
    record.setValue(std::move(value));
    record.setTs(ts);
    record.setGuid(std::move(guid));
    return record;
  }

  template <typename Self, typename Visitor>
  static void fields(Self& self, Visitor& visit) {
    visit(1, "value", false, self.value_);
    visit(2, "ts", true, self.ts_);
    visit(3, "guid", true, self.guid_);
  }
};

// Struct "Imprint": 1 property (map text -> ImprintValue, required), 2 version (i32, required),
// 3 checksum (string, required).
class LKTImprint {
  // Entries keep insertion order; when read, a repeated key keeps the last entry.
  LKT_FIELD(std::optional<LKTDict<LKTImprintValue>>, property, Property)
  LKT_FIELD(int32_t, version, Version)
  LKT_FIELD(std::optional<std::string>, checksum, Checksum)
  LKT_RECORD_OPERATIONS(LKTImprint)

 public:
  static constexpr const char* kStructName = "Imprint";
  static constexpr const char* kDisplayName = "Imprint";

  static LKTImprint initWithProperty(std::optional<LKTDict<LKTImprintValue>> property, int32_t version,
                                     std::optional<std::string> checksum) {
    LKTImprint record;
    record.setProperty(std::move(property));
    record.setVersion(version);
    record.setChecksum(std::move(checksum));
    return record;
  }

  template <typename Self, typename Visitor>
  static void fields(Self& self, Visitor& visit) {
    // All three are required, but validate() looks only at these flags, not inside the entries.
    visit(1, "property", true, self.property_);
    visit(2, "version", true, self.version_);
    visit(3, "checksum", true, self.checksum_);
  }
};

}  // namespace larkspur
