/*
 * Checks LKUtils' base64, URL, truncation, MD5, AES, deflate, emptiness and JSON helpers, and
 * LKHelper's trimming and checks, with plain tests that need no fixture. The LKUtilsFacts fixture
 * then writes a small machine tree under the test's root and points the device's file-system root
 * at it. That way the battery, screen and bundle facts come from input the test controls. The
 * fixture's teardown puts the root and screen back before the base fixture tears down.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_utils.h"
#include "analytics/device/lk_helper.h"
#include "platform/device/device.h"
#include "tests/analytics/fake_log_manager.h"
#include "tests/analytics/library_fixture.h"

using namespace larkspur;
using platform::Value;

namespace {
// Copies characters to bytes one for one, with no text encoding applied.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string text(const Bytes& data) { return std::string(data.begin(), data.end()); }
}  // namespace

TEST(LKUtilsText, Base64EncodesStandardAndSkipsJunkWhenDecoding) {
  struct Case {
    std::string plain;
    std::string encoded;
  } cases[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) {
    // Each case must encode to the standard padded form and decode back to the same bytes,
    // including a NUL byte.
    EXPECT_EQ(LKUtils::encodeBase64(bytes(c.plain)), c.encoded);
    EXPECT_EQ(text(LKUtils::decodeBase64(c.encoded)), c.plain);
  }
  EXPECT_EQ(text(LKUtils::decodeBase64("Zm9v\nYm Fy")), "foobar");  // line breaks and spaces
  EXPECT_EQ(text(LKUtils::decodeBase64("Z!m*9-v")), "foo");         // junk characters
  // Decoding stops at the first padding sign, so "trailing" is ignored.
  EXPECT_EQ(text(LKUtils::decodeBase64("Zm8=trailing")), "fo");     // padding ends the data
  // 1000 bytes make 334 four-character groups, 1336 characters, and none of them may be a line
  // break.
  auto long_ = LKUtils::encodeBase64(Bytes(1000, 0xAB));
  EXPECT_EQ(long_.find('\n'), std::string::npos);
}

TEST(LKUtilsText, UrlEncodingEscapesTheReservedSetAndUtf8) {
  const std::string reserved = "!*'\"();:@&=+$,/?%#[] ";
  // Every reserved character, space included, becomes a percent sign followed by two hex digits.
  for (char c : reserved) {
    std::string encoded = LKUtils::urlEncode(std::string(1, c));
    EXPECT_EQ(encoded.size(), 3u) << c;
    EXPECT_EQ(encoded[0], '%') << c;
  }
  // "é" is the two UTF-8 bytes C3 A9, and each byte is escaped separately.
  EXPECT_EQ(LKUtils::urlEncode("a b/c?d=é"), "a%20b%2Fc%3Fd%3D%C3%A9");
  // Letters, digits and "-._~" pass through unchanged.
  EXPECT_EQ(LKUtils::urlEncode("Az09-._~"), "Az09-._~");
  std::string all = "x!*'\"();:@&=+$,/?%#[] é😀";
  EXPECT_EQ(LKUtils::urlDecode(LKUtils::urlEncode(all)), all);
  // Escapes that are cut short or not hex are left as written.
  EXPECT_EQ(LKUtils::urlDecode("100%"), "100%");  // a lone percent sign stays
  EXPECT_EQ(LKUtils::urlDecode("%zz%4"), "%zz%4");
}

// getString keeps as many whole characters as fit in the byte limit, and a limit of zero or less
// returns the whole string. For example, with a limit of 6, "a" and "é" use 3 bytes and the 4-byte
// emoji would need 7, so the result is "aé".
TEST(LKUtilsText, TruncationCutsOnCharacterBoundaries) {
  const std::string mixed = "aé😀b";  // 1 + 2 + 4 + 1 bytes
  struct Case {
    int64_t limit;
    std::string expected;
  } cases[] = {{0, mixed}, {-3, mixed}, {1, "a"},   {2, "a"},   {3, "aé"},
               {4, "aé"},  {6, "aé"},   {7, "aé😀"}, {8, mixed}, {100, mixed}};
  for (const auto& c : cases) EXPECT_EQ(LKUtils::getString(mixed, c.limit), c.expected) << c.limit;
  EXPECT_EQ(LKUtils::getString("", 3), "");

  EXPECT_EQ(LKHelper::trimUTF8String("ééééé", 5), "é");  // 5 × 5 ÷ 10 − 1 characters
  // However a multi-byte character straddles the limit, the result stays within 256 bytes.
  EXPECT_LE(LKHelper::trimUTF8String(std::string(300, 'x') + "😀😀", 256).size(), 256u);
  EXPECT_EQ(LKHelper::trimUTF8String("short", 256), "short");
}

TEST(LKUtilsText, Md5AndHexForms) {
  // md5 gives uppercase hex, while bytesToHexString gives lowercase.
  EXPECT_EQ(LKUtils::md5("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(LKUtils::bytesToHexString(LKUtils::md5BytesWithString("abc"), 16), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(LKUtils::md5DataWithData(bytes("abc")), LKUtils::md5BytesWithString("abc"));
  EXPECT_EQ(LKUtils::bytesToHexString(Bytes{0x00, 0x0f, 0xa0}, 3), "000fa0");
  // The length counts bytes, so 2 renders only the first two bytes, and zero or a negative length
  // gives "".
  EXPECT_EQ(LKUtils::bytesToHexString(Bytes{0x00, 0x0f, 0xa0}, 2), "000f");
  EXPECT_EQ(LKUtils::bytesToHexString(Bytes{0x01}, 0), "");
  EXPECT_EQ(LKUtils::bytesToHexString(Bytes{0x01}, -1), "");
}

TEST(LKUtilsText, AesMatchesKnownVectorsAndRoundTrips) {
  // Made with: openssl enc -aes-128-cbc -K <hex of "1234567890abcdef"> -iv 1c08020e13060b11041a090d0315072e
  struct Case {
    std::string plain;
    std::string cipherBase64;
  } cases[] = {{"hello larkspur", "LbRDqDSd1rnTC34okwkNZw=="}, {"", "O+6sl1BftHryOEVtf8+y0Q=="}};
  for (const auto& c : cases) {
    // A 16-byte text key is used as it is; the vectors in the comment above fix the expected
    // ciphertext.
    auto cipher = LKUtils::AES128EncryptData(bytes(c.plain), std::string("1234567890abcdef"));
    ASSERT_TRUE(cipher);
    EXPECT_EQ(LKUtils::encodeBase64(*cipher), c.cipherBase64);
    EXPECT_EQ(LKUtils::AES128DecryptData(*cipher, std::string("1234567890abcdef")), bytes(c.plain));
  }
  // Keys longer than 16 bytes use their first 16; the data and text forms agree.
  auto a = LKUtils::AES128EncryptData(bytes("x"), std::string("1234567890abcdefEXTRA"));
  auto b = LKUtils::AES128EncryptData(bytes("x"), bytes("1234567890abcdef"));
  EXPECT_EQ(a, b);
  Bytes big(100000, 7);
  // A one-byte key and 100000 bytes of data still round-trip.
  EXPECT_EQ(LKUtils::AES128DecryptData(*LKUtils::AES128EncryptData(big, std::string("k")), std::string("k")), big);
  // Ciphertext whose length is not a multiple of 16 gives no result.
  EXPECT_FALSE(LKUtils::AES128DecryptData(bytes("not a multiple of sixteen"), std::string("k")));
  // Decrypting with the wrong key also gives no result instead of wrong bytes.
  EXPECT_FALSE(LKUtils::AES128DecryptData(*LKUtils::AES128EncryptData(big, std::string("k")), std::string("wrong")));
}

TEST(LKUtilsText, DeflateRoundTripsAndKeepsThePrefix) {
  // Empty input, one byte, a long run of one byte and 16 hash bytes must each inflate back to
  // exactly the input.
  for (const Bytes& source : {Bytes{}, bytes("a"), Bytes(100000, 'z'), LKUtils::md5BytesWithString("random-ish")}) {
    auto packed = LKUtils::deflatedData(source);
    ASSERT_TRUE(packed);
    EXPECT_EQ(LKUtils::inflatedData(*packed), source);
  }
  // The prefix is stored uncompressed in front of the deflated stream, so stripping its 3 bytes
  // leaves data that inflates on its own.
  auto prefixed = LKUtils::deflatedDataPrefixedWith(bytes("HDR"), 9, bytes("payload"));
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(text(Bytes(prefixed->begin(), prefixed->begin() + 3)), "HDR");
  EXPECT_EQ(LKUtils::inflatedData(Bytes(prefixed->begin() + 3, prefixed->end())), bytes("payload"));
  EXPECT_FALSE(LKUtils::inflatedData(bytes("not zlib")));
  // 5000 bytes inflate past the limit of 100, which gives no result.
  EXPECT_FALSE(LKUtils::inflatedData(*LKUtils::deflatedData(Bytes(5000, 1)), 100));  // over the limit
}

TEST(LKUtilsText, EmptinessJsonAndHelpers) {
  // White space is Unicode's, line breaks included; malformed bytes are content.
  struct Case {
    const char* text;
    bool content;
  };
  for (const Case& c : std::initializer_list<Case>{{"", false},
                                                   {" \n\t\r\v\f", false},
                                                   {"\u00a0", false},
                                                   {"\u3000\u2003\u2028\u2029\u0085", false},
                                                   {" x ", true},
                                                   {"\u00a0\u00e9", true},
                                                   {"\xff", true},
                                                   {"\u200b", true}}) {  // zero width space is not white space
    EXPECT_EQ(LKUtils::notEmptyString(std::string(c.text)), c.content) << c.text;
    // isEmptyString takes a Value and must always be the opposite of notEmptyString.
    EXPECT_EQ(LKUtils::isEmptyString(Value(c.text)), !c.content) << c.text;
  }
  // A null Value or a number counts as having no content.
  EXPECT_FALSE(LKUtils::notEmptyString(Value()));
  EXPECT_FALSE(LKUtils::notEmptyString(Value(5)));
  EXPECT_EQ(LKUtils::JSONFragment(Value{{"a", 1}}), "{\"a\":1}");
  // A scalar has no JSON fragment, while an object does.
  EXPECT_FALSE(LKUtils::JSONFragment(Value("scalar")));
  // Empty text parses to null instead of failing.
  EXPECT_TRUE(LKUtils::JSONValue("").is_null());
  EXPECT_EQ(LKUtils::JSONValue("[1]"), Value::array({1}));
  // Empty strings and non-strings are dropped, and the rest are joined with "!".
  EXPECT_EQ(LKHelper::arrayToAgStr(Value::array({"a", "", 3, "b", "c"})), "a!b!c");
  EXPECT_TRUE(LKHelper::checkU48Character("abc"));
  EXPECT_FALSE(LKHelper::checkU48Character("a/c"));  // '/' is 47
  // Empty text fails the check just as a character below 48 does.
  EXPECT_FALSE(LKHelper::checkU48Character(""));
  LKUtils::appendComponentFlag("a");
  // An empty flag is ignored, and the others are kept in the order they were appended.
  LKUtils::appendComponentFlag("");
  LKUtils::appendComponentFlag("o");
  EXPECT_EQ(LKUtils::componentFlags(), "ao");
}

namespace {

// Facts read from a machine of the test's making.
class LKUtilsFacts : public library_testing::LibraryTest {
 protected:
  // Clears the file-system root and the screen so that later tests do not read this fixture's
  // files.
  void TearDown() override {
    platform::Device::setFileSystemRoot("");
    platform::Device::setMainScreen(platform::ScreenInfo{});
    LibraryTest::TearDown();
  }
  // Writes capacity and status files, each ending in a newline, into a power_supply folder, then
  // makes the "machine" folder the file-system root.
  void writeBattery(const std::string& capacity, const std::string& status) {
    auto folder = root() / "machine/sys/class/power_supply/BAT0";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "capacity") << capacity << "\n";
    std::ofstream(folder / "status") << status << "\n";
    platform::Device::setFileSystemRoot((root() / "machine").string());
  }
};

}  // namespace

TEST_F(LKUtilsFacts, BatteryLevelIsTheWholePercentTheMachineReports) {
  // The percent read from the file comes back unchanged in "le", and "Charging" maps to 1 in "st".
  for (int percent : {0, 1, 28, 29, 56, 57, 58, 99, 100}) {
    writeBattery(std::to_string(percent), "Charging");
    Value info = LKUtils::batteryInfo();
    EXPECT_EQ(info["le"], percent);
    EXPECT_EQ(info["st"], 1);
  }
  // A root with no battery folder gives -100 and -1.
  platform::Device::setFileSystemRoot((root() / "no-battery").string());
  EXPECT_EQ(LKUtils::batteryInfo()["le"], -100);
  EXPECT_EQ(LKUtils::batteryInfo()["st"], -1);
}

TEST_F(LKUtilsFacts, PadFollowsTheMainScreensIdiom) {
  // The default screen's idiom is not a pad, and idiom 1 is.
  EXPECT_FALSE(LKUtils::isPad());
  platform::ScreenInfo tablet;
  tablet.idiom = 1;
  platform::Device::setMainScreen(tablet);
  EXPECT_TRUE(LKUtils::isPad());
}

// What a host gave of the application's facts, in code or in its bundle's Info.json, and what the
// library stands in for the rest: each missing fact is logged once at error level, naming where
// to give it.
TEST_F(LKUtilsFacts, MissingApplicationFactsAreStoodInForAndLogged) {
  struct Case {
    const char* what;
    const char* info;         // Info.json, or nullptr for a program without a bundle
    const char* codeVersion;  // LKConfigure::setAppVersion, or "" for none
    const char* identifier;
    const char* version;
    std::vector<std::string> errors;
  };
  // The program's own name, as a folder without Info.json gives it.
  const std::string program = platform::Bundle(root() / "no-info").executable();
  const Case cases[] = {
      {"no bundle",
       nullptr,
       "",
       program.c_str(),
       "0.0.0",
       {"common_facts_error1", "common_facts_error2", "common_facts_error3"}},
      {"no bundle, version in code",
       nullptr,
       "2.5",
       program.c_str(),
       "2.5",
       {"common_facts_error1", "common_facts_error2"}},
      {"identifier only",
       R"({"identifier": "org.example.Tool"})",
       "",
       "org.example.Tool",
       "0.0.0",
       {"common_facts_error2", "common_facts_error3"}},
      {"every fact",
       R"({"identifier": "org.example.Tool", "name": "Tool", "shortVersion": "3.1"})",
       "",
       "org.example.Tool",
       "3.1",
       {}},
      {"the code's version wins over the bundle's",
       R"({"identifier": "a.b", "displayName": "B", "shortVersion": "3"})",
       "4.0",
       "a.b",
       "4.0",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, so an Info.json from an earlier case cannot leak into it.
    auto folder = root() / "bundles" / c.what;
    std::filesystem::create_directories(folder);
    if (c.info) std::ofstream(folder / "Info.json") << c.info;
    platform::Bundle::setMainBundlePath(folder);
    // "" clears the version given in code, so every case starts from its own value.
    LKConfigureCache::sharedInstance().setAppVersion(c.codeVersion);
    library_testing::FakeLogManager log(true, true);

    // Tracing the keys: with nothing given, all three errors appear. A version in code removes
    // error3, an identifier alone removes error1, and a name plus a short version removes the
    // rest. "displayName" counts as a name too.
    LKUtils::logMissingAppFacts();
    EXPECT_EQ(LKUtils::appPackageNameString(), c.identifier);
    EXPECT_EQ(LKUtils::appShortVersionString(), c.version);
    std::vector<std::string> errors;
    for (const auto& key : log.keys) errors.push_back(key);
    EXPECT_EQ(errors, c.errors);
    for (const auto& line : log.snapshot()) {
      EXPECT_EQ(line.rfind("1/1: ", 0), 0u) << line;  // error level
      EXPECT_NE(line.find((folder / "Info.json").string()), std::string::npos) << "names where to give it: " << line;
    }
  }
  // Clears the version given in code so that later tests do not inherit it.
  LKConfigureCache::sharedInstance().setAppVersion("");
}
