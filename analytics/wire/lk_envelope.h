/*
 * Declares the envelope record as a list of ten fields over the shared wire machinery: nine are
 * required and one is optional. LKT_RECORD_OPERATIONS derives binary writing and reading,
 * validation, keyed archiving, description and equality from that list. It is filled through
 * initWithVersion or the setters, and validate() then reports the first required field left unset.
 */
#pragma once
// The unit of upload: one payload, compressed (and usually encrypted) in `entity`, with the
// facts the server needs to identify and check it.

#include "analytics/wire/lkt_field.h"

namespace larkspur {

// Struct "LKEnvelope": 1 version, 2 address, 3 signature (strings), 4 serial_num, 5 ts_secs,
// 6 length (i32), 7 entity (binary), 8 guid, 9 checksum (strings): all required; 10 codex (i32).
class LKEnvelope {
  LKT_FIELD(std::optional<std::string>, version, Version)
  LKT_FIELD(std::optional<std::string>, address, Address)
  LKT_FIELD(std::optional<std::string>, signature, Signature)
  LKT_FIELD(int32_t, serial_num, Serial_num)
  LKT_FIELD(int32_t, ts_secs, Ts_secs)
  LKT_FIELD(int32_t, length, Length)
  LKT_FIELD(std::optional<Bytes>, entity, Entity)
  LKT_FIELD(std::optional<std::string>, guid, Guid)
  LKT_FIELD(std::optional<std::string>, checksum, Checksum)
  LKT_FIELD(int32_t, codex, Codex)
  LKT_RECORD_OPERATIONS(LKEnvelope)

 public:
  static constexpr const char* kStructName = "LKEnvelope";
  static constexpr const char* kDisplayName = "LKEnvelope";

  // Calls every setter, so all ten set flags end up on even when an optional argument is nullopt;
  // such a nil field still counts as set for validate() but is left out when written or archived.
  static LKEnvelope initWithVersion(std::optional<std::string> version, std::optional<std::string> address,
                                    std::optional<std::string> signature, int32_t serial_num, int32_t ts_secs,
                                    int32_t length, std::optional<Bytes> entity, std::optional<std::string> guid,
                                    std::optional<std::string> checksum, int32_t codex) {
    LKEnvelope record;
    record.setVersion(std::move(version));
    record.setAddress(std::move(address));
    record.setSignature(std::move(signature));
    record.setSerial_num(serial_num);
    record.setTs_secs(ts_secs);
    record.setLength(length);
    record.setEntity(std::move(entity));
    record.setGuid(std::move(guid));
    record.setChecksum(std::move(checksum));
    record.setCodex(codex);
    return record;
  }

  template <typename Self, typename Visitor>
  static void fields(Self& self, Visitor& visit) {
    visit(1, "version", true, self.version_);
    visit(2, "address", true, self.address_);
    visit(3, "signature", true, self.signature_);
    visit(4, "serial_num", true, self.serial_num_);
    visit(5, "ts_secs", true, self.ts_secs_);
    visit(6, "length", true, self.length_);
    visit(7, "entity", true, self.entity_);
    visit(8, "guid", true, self.guid_);
    visit(9, "checksum", true, self.checksum_);
    // codex is the only field not required; an unset codex is skipped when written, while a codex
    // set to 0 is written as 0.
    visit(10, "codex", false, self.codex_);
  }
};

}  // namespace larkspur
