/*
 * Tests the wire records' Thrift binary codec: round trips, the exact bytes of an envelope, and
 * how unset, nil and empty values encode. It also covers skipping unknown or mistyped fields,
 * truncated and oversized input, required-field validation, archiving to values, and text
 * descriptions. The helpers build the binary layout by hand. A field header is one type byte and a
 * big-endian 16-bit id, an i32 is four big-endian bytes, and a string is its i32 length followed
 * by its bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "analytics/wire/lkt_codec.h"
#include "tests/analytics/wire/wire_test_support.h"

using namespace larkspur;

namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Casting to unsigned before shifting gives the two's-complement bytes: be32(-5) is ff ff ff fb.
Bytes be32(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
          static_cast<uint8_t>(u)};
}
// In the Thrift binary protocol, type 0x0B is string and 0x08 is i32, so field(0x0B, 2) gives 0B
// 00 02.
Bytes field(uint8_t type, int16_t id) { return {type, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}; }
Bytes stringField(int16_t id, const std::string& s) {
  return concat({field(0x0B, id), be32(static_cast<int32_t>(s.size())), text(s)});
}

template <typename Record>
Record roundTrip(const Record& record) {
  Record back;
  decodeRecord(encodeRecord(record), back);
  return back;
}

}  // namespace

TEST(WireRecords, EveryRecordRoundTripsFieldByField) {
  EXPECT_EQ(roundTrip(wire_samples::envelope()), wire_samples::envelope());
  EXPECT_EQ(roundTrip(wire_samples::response()), wire_samples::response());
  EXPECT_EQ(roundTrip(wire_samples::imprint()), wire_samples::imprint());
  EXPECT_EQ(roundTrip(wire_samples::idTracking()), wire_samples::idTracking());
  auto back = roundTrip(wire_samples::imprint());
  ASSERT_TRUE(back.property());
  EXPECT_EQ(back.property()->begin()->first, "report_policy");  // map order is kept
  EXPECT_EQ(back.property()->at("codex").ts(), 1700000000456);
  EXPECT_EQ(roundTrip(LKTResponse()), LKTResponse());  // nothing set reads as nothing set
}

TEST(WireRecords, EnvelopeBytesAreTheTenFieldsInOrderThenStop) {
  auto envelope = wire_samples::envelope();
  // Each i32 field is a 3-byte header plus four bytes. The entity is written as a string-typed
  // field with length 5 and its raw bytes, and a 0x00 stop byte ends the record.
  Bytes expected =
      concat({stringField(1, "V1.0"), stringField(2, *envelope.address()), stringField(3, *envelope.signature()),
              field(0x08, 4), be32(7), field(0x08, 5), be32(1700000000), field(0x08, 6), be32(1234), field(0x0B, 7),
              be32(5), *envelope.entity(), stringField(8, *envelope.guid()), stringField(9, *envelope.checksum()),
              field(0x08, 10), be32(1), Bytes{0x00}});
  EXPECT_EQ(encodeRecord(envelope), expected);
}

TEST(WireRecords, NilAndEmptyStringsAndUnsetFields) {
  auto nilMessage = LKTResponse::initWithResp_code(1, std::nullopt, std::nullopt);
  // msgIsSet is true even though the value is nil, and the encoding still leaves the field out.
  EXPECT_TRUE(nilMessage.msgIsSet());
  EXPECT_EQ(encodeRecord(nilMessage), concat({field(0x08, 1), be32(1), Bytes{0}}));  // no field 2 or 3

  auto nilGuid = LKTImprintValue::initWithValue("v", 5, std::nullopt);
  auto emptyGuid = LKTImprintValue::initWithValue("v", 5, "");
  Bytes nilBytes = encodeRecord(nilGuid), emptyBytes = encodeRecord(emptyGuid);
  EXPECT_NE(nilBytes, emptyBytes);  // nil writes no field; empty writes a zero length
  // The 7 extra bytes are a 3-byte field header plus a 4-byte zero length.
  EXPECT_EQ(emptyBytes.size(), nilBytes.size() + 7);

  auto tracking = LKTIdTracking::initWithSnapshots(LKTDict<LKTIdSnapshot>{}, std::nullopt, std::nullopt);
  // An empty snapshots map still writes field 1 of type map, a string key type, a struct value
  // type and zero entries, then the stop byte. The unset journals and checksum write nothing.
  EXPECT_EQ(encodeRecord(tracking), concat({field(0x0D, 1), Bytes{0x0B, 0x0C}, be32(0), Bytes{0}}));

  auto response = wire_samples::response();
  response.unsetImprint();
  EXPECT_FALSE(response.imprintIsSet());
  EXPECT_FALSE(response.imprint());
  response.unsetResp_code();
  // An unset resp_code reads as 0.
  EXPECT_EQ(response.resp_code(), 0);
}

TEST(WireRecords, ResponseReadingSkipsUnknownAndMistypedFields) {
  // Extra field 4 of every Thrift type, each followed by field 2 to show reading goes on.
  const std::vector<std::pair<const char*, Bytes>> extras = {
      {"bool", concat({field(0x02, 4), Bytes{1}})},
      {"byte", concat({field(0x03, 4), Bytes{9}})},
      {"double", concat({field(0x04, 4), Bytes(8, 0x40)})},
      {"i16", concat({field(0x06, 4), Bytes{0, 5}})},
      {"i32", concat({field(0x08, 4), be32(5)})},
      {"i64", concat({field(0x0A, 4), Bytes(8, 1)})},
      {"string", stringField(4, "junk")},
      {"struct", concat({field(0x0C, 4), stringField(1, "inner"), field(0x08, 2), be32(3), Bytes{0}})},
      {"map", concat({field(0x0D, 4), Bytes{0x0B, 0x08}, be32(1), be32(1), text("k"), be32(2)})},
      {"set", concat({field(0x0E, 4), Bytes{0x08}, be32(2), be32(1), be32(2)})},
      {"list of structs", concat({field(0x0F, 4), Bytes{0x0C}, be32(2), stringField(1, "a"), Bytes{0}, field(0x08, 9),
                                  be32(1), Bytes{0}})},
  };
  for (const auto& [what, extra] : extras) {
    // Field 1 as i32 1, then the extra field, then field 2 as the string "after", then the stop
    // byte.
    Bytes bytes = concat({field(0x08, 1), be32(1), extra, stringField(2, "after"), Bytes{0}});
    LKTResponse response;
    ASSERT_NO_THROW(decodeRecord(bytes, response)) << what;
    EXPECT_EQ(response.resp_code(), 1) << what;
    EXPECT_EQ(response.msg(), "after") << what;
    EXPECT_FALSE(response.imprintIsSet()) << what;
  }

  LKTResponse mistyped;
  // Field 1 sent as a string instead of an i32 is skipped, which leaves resp_code unset.
  decodeRecord(concat({stringField(1, "1"), Bytes{0}}), mistyped);
  EXPECT_FALSE(mistyped.resp_codeIsSet());
  EXPECT_EQ(mistyped.resp_code(), 0);

  LKTResponse onlyCode;
  // Written by hand: an i32 header for field 1, the value 1, then the stop byte.
  decodeRecord(Bytes{0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}, onlyCode);
  EXPECT_EQ(onlyCode.resp_code(), 1);
  EXPECT_FALSE(onlyCode.msgIsSet());
  EXPECT_FALSE(onlyCode.imprintIsSet());

  LKTResponse twice;
  decodeRecord(concat({field(0x08, 1), be32(1), field(0x08, 1), be32(2), Bytes{0}}), twice);
  EXPECT_EQ(twice.resp_code(), 2);  // a repeated field keeps the last value
}

TEST(WireRecords, TruncationAtEveryOffsetThrowsAndKeepsEarlierFields) {
  struct Sample {
    const char* name;
    Bytes bytes;
  };
  const Sample samples[] = {
      {"envelope", encodeRecord(wire_samples::envelope())},
      {"response", encodeRecord(wire_samples::response())},
      {"id tracking", encodeRecord(wire_samples::idTracking())},
  };
  for (const auto& sample : samples) {
    for (size_t cut = 0; cut < sample.bytes.size(); ++cut) {
      // Every prefix shorter than the full record, including the empty one, must raise a transport
      // exception.
      Bytes prefix(sample.bytes.begin(), sample.bytes.begin() + static_cast<long>(cut));
      LKEnvelope envelope;
      LKTResponse response;
      LKTIdTracking tracking;
      try {
        if (std::strcmp(sample.name, "envelope") == 0) decodeRecord(prefix, envelope);
        if (std::strcmp(sample.name, "response") == 0) decodeRecord(prefix, response);
        if (std::strcmp(sample.name, "id tracking") == 0) decodeRecord(prefix, tracking);
        // Reached only if decoding returned without throwing.
        ADD_FAILURE() << sample.name << " cut at " << cut << " did not throw";
      } catch (const LKTTransportException& error) {
        EXPECT_EQ(error.name(), "TTransportException");
      }
    }
  }
  // The fields before the break are kept: cut the envelope inside field 7 (entity).
  Bytes bytes = encodeRecord(wire_samples::envelope());
  auto full = wire_samples::envelope();
  // The sum covers the version (3+4+4 for "V1.0"), the address header, length and bytes, and the
  // signature header, length and 64 bytes. It then adds fields 4 to 6 at 7 bytes each and field
  // 7's header and length. The cut falls 2 bytes into the entity.
  size_t entityStart = 3 + 4 + 4 + 3 + 4 + full.address()->size() + 3 + 4 + 64 + 3 * 7 + 3 + 4;
  LKEnvelope partial;
  EXPECT_THROW(decodeRecord(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(entityStart) + 2), partial),
               LKTTransportException);
  // Fields read before the cut keep their values, while entity and the fields after it stay unset.
  EXPECT_EQ(partial.version(), "V1.0");
  EXPECT_EQ(partial.length(), 1234);
  EXPECT_TRUE(partial.lengthIsSet());
  EXPECT_FALSE(partial.entityIsSet());
  EXPECT_FALSE(partial.guidIsSet());
}

TEST(WireRecords, HugeAnnouncedSizesFailEarly) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"string of 2 GB", concat({field(0x0B, 2), be32(0x7fffffff), text("abc"), Bytes{0}})},
      {"negative string length", concat({field(0x0B, 2), be32(-5), Bytes{0}})},
      {"imprint map of 2^31 entries",
       concat({field(0x0C, 3), field(0x0D, 1), Bytes{0x0B, 0x0C}, be32(0x7fffffff), Bytes{0, 0}})},
      {"map of 2^31 void entries", concat({field(0x0D, 9), Bytes{0x00, 0x00}, be32(0x7fffffff), Bytes{0}})},
      {"list of 2^31 structs", concat({field(0x0F, 9), Bytes{0x0C}, be32(0x7fffffff), Bytes{0}})},
      {"set of 2^30 bools", concat({field(0x0E, 9), Bytes{0x02}, be32(0x40000000), Bytes{1, 0}})},
  };
  // Each case announces a size far beyond the bytes that follow it. Decoding must throw an
  // LKTException while keeping resp_code, which was read before the bad field.
  for (const auto& [what, bytes] : cases) {
    LKTResponse response;
    EXPECT_THROW(decodeRecord(concat({field(0x08, 1), be32(1), bytes}), response), LKTException) << what;
    EXPECT_EQ(response.resp_code(), 1) << what;
  }
}

TEST(WireRecords, ValidateNamesTheFirstMissingRequiredField) {
  // Runs validate and returns the exception's reason, or an empty string if validation passes.
  auto reason = [](const auto& record) -> std::string {
    try {
      record.validate();
      return "";
    } catch (const LKTProtocolException& error) {
      EXPECT_EQ(error.name(), "TProtocolException");
      return error.reason();
    }
  };
  LKTImprint imprint;
  // Required fields are reported one at a time in id order, property, then version, then checksum,
  // as each one is set.
  EXPECT_EQ(reason(imprint), "Required field 'property' is not set.");
  imprint.setProperty(LKTDict<LKTImprintValue>{});
  EXPECT_EQ(reason(imprint), "Required field 'version' is not set.");
  imprint.setVersion(1);
  EXPECT_EQ(reason(imprint), "Required field 'checksum' is not set.");
  imprint.setChecksum("c");
  EXPECT_EQ(reason(imprint), "");

  auto envelope = wire_samples::envelope();
  envelope.unsetCodex();
  EXPECT_EQ(reason(envelope), "");  // codex is optional
  envelope.unsetGuid();
  envelope.unsetSerial_num();
  // guid and serial_num are both unset, but serial_num is named because, as field 4, it comes
  // before guid at field 8.
  EXPECT_EQ(reason(envelope), "Required field 'serial_num' is not set.");
  EXPECT_EQ(reason(LKTResponse()), "Required field 'resp_code' is not set.");
  EXPECT_EQ(reason(LKTImprintValue()), "Required field 'ts' is not set.");
  EXPECT_EQ(reason(LKTIdTracking()), "Required field 'snapshots' is not set.");
  EXPECT_EQ(reason(LKTIdSnapshot()), "Required field 'identity' is not set.");
  auto journal = LKTIdJournal::initWithDomain("d", std::nullopt, std::nullopt, 0);
  EXPECT_EQ(reason(journal), "");  // the flag decides, not the value: a nil set by the initialiser counts
  journal.unsetNew_id();
  EXPECT_EQ(reason(journal), "Required field 'new_id' is not set.");
}

TEST(WireRecords, ArchivesUnderFieldNamesAndRestoresOnlyWhatIsThere) {
  auto tracking = wire_samples::idTracking();
  // encode() gives a value keyed by field names, and the second journal's unset old_id is left out
  // of it.
  platform::Value archive = tracking.encode();
  EXPECT_EQ(archive["snapshots"]["idfv"]["identity"], "A-B-C");
  EXPECT_EQ(archive["journals"][1].contains("old_id"), false);
  EXPECT_EQ(LKTIdTracking::decode(archive), tracking);

  // Decoding a partial archive sets only the keys that are present.
  auto envelope = LKEnvelope::decode(platform::Value{{"serial_num", 9}, {"entity", platform::dataValue(Bytes{1, 2})}});
  EXPECT_TRUE(envelope.serial_numIsSet());
  EXPECT_EQ(envelope.serial_num(), 9);
  EXPECT_EQ(envelope.entity(), (Bytes{1, 2}));
  EXPECT_FALSE(envelope.versionIsSet());
  EXPECT_FALSE(envelope.codexIsSet());
}

TEST(WireRecords, DescriptionsListFieldsInIdOrder) {
  // A nil string prints as (null) inside quotes, while a nil struct prints as (null) without them.
  EXPECT_EQ(LKTImprintValue::initWithValue("v", 5, std::nullopt).description(),
            "ImprintValue(value:\"v\",ts:5,guid:\"(null)\")");
  EXPECT_EQ(LKTResponse::initWithResp_code(1, "m", std::nullopt).description(),
            "Response(resp_code:1,msg:\"m\",imprint:(null))");
  EXPECT_EQ(wire_samples::envelope().description().substr(0, 33), "LKEnvelope(version:\"V1.0\",address");
  // Binary fields print as hex in four-byte groups inside angle brackets.
  EXPECT_NE(wire_samples::envelope().description().find(",entity:\"<789c00ff 10>\",guid:"), std::string::npos);
  EXPECT_NE(wire_samples::envelope().description().find(",codex:1)"), std::string::npos);
}
