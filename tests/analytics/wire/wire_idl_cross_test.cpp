// Our records against code the Thrift compiler generates from an independent description of the
// same records: for the same values both write the same bytes, and each reads the other's.

#include <gtest/gtest.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "analytics/wire/lkt_codec.h"
#include "tests/analytics/wire/idl_envelope.h"
#include "tests/analytics/wire/wire_test_support.h"
#include "wire_records_types.h"

using namespace larkspur;

namespace {

// Serialises a generated record with the Thrift binary protocol into an in-memory buffer and
// returns its bytes.
template <typename Generated>
Bytes generatedBytes(const Generated& record) {
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TBinaryProtocol protocol(buffer);
  record.write(&protocol);
  std::string bytes = buffer->getBufferAsString();
  return Bytes(bytes.begin(), bytes.end());
}

template <typename Generated>
Generated generatedRead(const Bytes& bytes) {
  // With COPY the buffer makes its own copy of the bytes, so reading works on that copy despite
  // the const_cast.
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>(
      const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
      apache::thrift::transport::TMemoryBuffer::COPY);
  apache::thrift::protocol::TBinaryProtocol protocol(buffer);
  Generated record;
  record.read(&protocol);
  return record;
}

// Both directions for one pair of records holding the same values.
template <typename Ours, typename Generated>
void expectSameWire(const Ours& ours, const Generated& generated) {
  // Runs three checks. Our bytes must equal the generated bytes. The generated reader must parse
  // ours and write them back unchanged. Our reader must parse the generated bytes into a record
  // equal to ours.
  Bytes ourBytes = encodeRecord(ours);
  EXPECT_EQ(ourBytes, generatedBytes(generated));
  EXPECT_EQ(generatedBytes(generatedRead<Generated>(ourBytes)), ourBytes);
  Ours back;
  decodeRecord(generatedBytes(generated), back);
  EXPECT_EQ(back, ours);
}

// The value is set only when present, so nullopt in ours matches an unset field in the generated
// record.
idl_check::ImprintValue imprintValue(const std::optional<std::string>& value, int64_t ts, const std::string& guid) {
  idl_check::ImprintValue generated;
  if (value) generated.__set_value(*value);
  generated.__set_ts(ts);
  generated.__set_guid(guid);
  return generated;
}

}  // namespace

TEST(WireIdlCross, Envelope) {
  auto ours = wire_samples::envelope();
  expectSameWire(ours, wire_samples::generatedEnvelope(ours));
}

TEST(WireIdlCross, ResponseWithImprint) {
  // Generated maps are ordered by key, so ours is filled in key order too.
  LKTDict<LKTImprintValue> property;
  // One entry of each shape: an unset value, a large timestamp, and a negative timestamp with an
  // empty guid.
  property["a_unset"] = LKTImprintValue::initWithValue(std::nullopt, 7, "h");
  property["codex"] = LKTImprintValue::initWithValue("1", 1700000000456, "g-2");
  property["report_policy"] = LKTImprintValue::initWithValue("6", -3, "");
  auto ours = LKTResponse::initWithResp_code(1, "ok", LKTImprint::initWithProperty(property, 42, "sum"));

  idl_check::Imprint imprint;
  imprint.__set_property({{"a_unset", imprintValue(std::nullopt, 7, "h")},
                          {"codex", imprintValue("1", 1700000000456, "g-2")},
                          {"report_policy", imprintValue("6", -3, "")}});
  imprint.__set_version(42);
  imprint.__set_checksum("sum");
  idl_check::Response generated;
  generated.__set_resp_code(1);
  generated.__set_msg("ok");
  generated.__set_imprint(imprint);
  expectSameWire(ours, generated);

  // A response with only resp_code checks that unset optional fields are left out by both
  // encoders.
  LKTResponse codeOnly;
  codeOnly.setResp_code(-2);
  expectSameWire(codeOnly, [] {
    idl_check::Response only;
    only.__set_resp_code(-2);
    return only;
  }());
}

TEST(WireIdlCross, IdTracking) {
  LKTDict<LKTIdSnapshot> snapshots;
  // The quotes in this identity check that strings travel as raw length-prefixed bytes.
  snapshots["idfv"] = LKTIdSnapshot::initWithIdentity("A-B-C", 1700000000000, 1);
  snapshots["lkid"] = LKTIdSnapshot::initWithIdentity("x\"y'z", 1700000000001, 2);
  // The generated side copies the same snapshots from ours and gets the same journal built by
  // hand.
  std::vector<LKTIdJournal> journals{LKTIdJournal::initWithDomain("idfv", "OLD", "A-B-C", 1700000000002)};
  auto ours = LKTIdTracking::initWithSnapshots(snapshots, journals, "checksum");

  idl_check::IdTracking generated;
  std::map<std::string, idl_check::IdSnapshot> generatedSnapshots;
  for (const auto& [key, snapshot] : snapshots) {
    idl_check::IdSnapshot item;
    item.__set_identity(*snapshot.identity());
    item.__set_ts(snapshot.ts());
    item.__set_version(snapshot.version());
    generatedSnapshots[key] = item;
  }
  idl_check::IdJournal journal;
  journal.__set_domain("idfv");
  journal.__set_old_id("OLD");
  journal.__set_new_id("A-B-C");
  journal.__set_ts(1700000000002);
  generated.__set_snapshots(generatedSnapshots);
  generated.__set_journals({journal});
  generated.__set_checksum("checksum");
  expectSameWire(ours, generated);
}
