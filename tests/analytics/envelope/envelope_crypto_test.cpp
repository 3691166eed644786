/*
 * Tests the checksums and keys used for envelopes and imprints. The imprint checksum is the MD5
 * hex of each property's key, set value, ts and guid, with keys in case-blind order and the
 * imprint version at the end. Validation compares a stored checksum with a freshly generated one.
 * The envelope checksum is the MD5 of its joined fields. The entity key is a 16-byte slice of the
 * signature, and hex decoding rejects bad input.
 */
#include <gtest/gtest.h>

#include "analytics/common/lk_utils.h"
#include "analytics/envelope/lk_envelope_crypto.h"

using namespace larkspur;

namespace {
std::string md5Hex(const std::string& text) { return LKUtils::bytesToHexString(LKUtils::md5BytesWithString(text), 16); }
}  // namespace

// Traced: "A" sorts before "b" without regard to case. "A" has no value, so it adds only "A", "7"
// and "h". "b" adds "b", "2", "5" and "g". The version 3 comes last, giving "A7hb25g3".
TEST(ImprintChecksum, KeysSortWithoutRegardToCaseAndUnsetValuesAreLeftOut) {
  LKTDict<LKTImprintValue> property;
  property["b"] = LKTImprintValue::initWithValue("2", 5, "g");
  LKTImprintValue unset;
  unset.setTs(7);
  unset.setGuid("h");
  property["A"] = unset;
  auto imprint = LKTImprint::initWithProperty(property, 3, std::nullopt);
  EXPECT_EQ(generateImprintChecksum(imprint), md5Hex("A7hb25g3"));

  // No checksum has been stored yet, so validation fails until setChecksum is called.
  EXPECT_FALSE(validateImprintChecksum(&imprint));
  imprint.setChecksum(generateImprintChecksum(imprint));
  EXPECT_TRUE(validateImprintChecksum(&imprint));
  // The version is part of the hashed text, so changing it makes the stored checksum stale.
  imprint.setVersion(4);
  EXPECT_FALSE(validateImprintChecksum(&imprint));
  EXPECT_FALSE(validateImprintChecksum(nullptr));
  EXPECT_FALSE(validateImprintChecksum(&(imprint = LKTImprint())));
}

TEST(EnvelopeChecks, ChecksumKeyAndHex) {
  // The fields are joined with no separator: "sig", "7", "1700000000", "42", "guid".
  EXPECT_EQ(envelopeChecksum("sig", 7, 1700000000, 42, "guid"), md5Hex("sig7170000000042guid"));
  platform::Bytes signature(32);
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<uint8_t>(i);
  // Each signature byte equals its index, so a front of 1 and a back of 16 show that the key is
  // bytes 1 through 16.
  platform::Bytes key = envelopeEntityKey(signature);
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(key.front(), 1);
  EXPECT_EQ(key.back(), 16);
  EXPECT_EQ(bytesFromHex("00ff10"), (platform::Bytes{0x00, 0xff, 0x10}));
  // An odd number of digits fails, and so do characters that are not hex.
  EXPECT_FALSE(bytesFromHex("abc"));
  EXPECT_FALSE(bytesFromHex("zz"));
}
