/*
 * Inline factories build one fixed sample of each wire record, so every test that encodes or
 * decodes them sees the same values. The response sample nests the imprint sample, and the id
 * tracking sample pairs two identity snapshots with one journal entry for each of them.
 */
#pragma once
// Sample records with every field set, shared by the wire tests.

#include "analytics/wire/lk_envelope.h"
#include "analytics/wire/lkt_id_tracking.h"
#include "analytics/wire/lkt_response.h"

namespace wire_samples {

inline larkspur::LKEnvelope envelope() {
  return larkspur::LKEnvelope::initWithVersion("V1.0", "5f3a9c0e1d2b4a6c8e0f1a2b", std::string(64, 'a'), 7, 1700000000,
                                               1234, larkspur::Bytes{0x78, 0x9c, 0x00, 0xff, 0x10},
                                               std::string(64, 'b'), std::string(32, 'c'), 1);
}

inline larkspur::LKTImprint imprint() {
  larkspur::LKTDict<larkspur::LKTImprintValue> property;
  property["report_policy"] = larkspur::LKTImprintValue::initWithValue("6", 1700000000123, "g-1");
  property["codex"] = larkspur::LKTImprintValue::initWithValue("1", 1700000000456, "g-2");
  // This entry has an empty value, a negative timestamp and an empty id, so edge values are
  // carried through the wire too.
  property["empty"] = larkspur::LKTImprintValue::initWithValue("", -1, "");
  return larkspur::LKTImprint::initWithProperty(property, 42, "0123456789abcdef0123456789abcdef");
}

inline larkspur::LKTResponse response() { return larkspur::LKTResponse::initWithResp_code(1, "ok", imprint()); }

inline larkspur::LKTIdTracking idTracking() {
  larkspur::LKTDict<larkspur::LKTIdSnapshot> snapshots;
  snapshots["idfv"] = larkspur::LKTIdSnapshot::initWithIdentity("A-B-C", 1700000000000, 1);
  // The identity holds both a double and a single quote, so string escaping is exercised.
  snapshots["lkid"] = larkspur::LKTIdSnapshot::initWithIdentity("x\"y'z", 1700000000001, 2);
  // The second journal entry has no old value where the first has one, covering both states of
  // that optional field.
  std::vector<larkspur::LKTIdJournal> journals{
      larkspur::LKTIdJournal::initWithDomain("idfv", "OLD", "A-B-C", 1700000000002),
      larkspur::LKTIdJournal::initWithDomain("lkid", std::nullopt, "x\"y'z", 1700000000003)};
  return larkspur::LKTIdTracking::initWithSnapshots(snapshots, journals, "sum");
}

}  // namespace wire_samples
