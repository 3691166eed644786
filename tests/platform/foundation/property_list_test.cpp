/*
 * Tests conversion between Value and binary or XML property lists, the reading of XML dates, the
 * parser's behaviour on damaged bytes, and the cleanup of leftover temporaries when a
 * property-list file is read. everyKind builds one value of each storable kind, including binary
 * data made with dataValue. Null has no property-list form, so writing any value that holds null
 * fails.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/foundation/property_list.h"
#include "platform/foundation/property_list_file.h"
#include "tests/support/temp_dir.h"

using namespace platform;

namespace {

Value everyKind() {
  return Value{{"string", "héllo / wörld"},
               {"empty", ""},
               {"int", 42},
               {"negative", -7},
               {"big", int64_t{1} << 52},
               {"real", 3.25},
               {"yes", true},
               {"no", false},
               {"data", dataValue(Bytes{0, 1, 2, 255})},
               {"emptyData", dataValue(Bytes{})},
               {"list", Value::array({1, "two", Value::array({3.5}), Value{{"k", "v"}}})},
               {"nested", Value{{"inner", Value{{"deeper", Value::array()}}}}},
               {"emptyDict", Value::object()}};
}

}  // namespace

TEST(PropertyList, BinaryAndXmlRoundTripEveryKind) {
  Value original = everyKind();
  auto binary = binaryPropertyList(original);
  ASSERT_TRUE(binary);
  // The binary output is a byte container, so it is viewed as characters for the same parser that
  // reads the XML text.
  auto fromBinary = parsePropertyList(std::string_view(reinterpret_cast<const char*>(binary->data()), binary->size()));
  ASSERT_TRUE(fromBinary);
  EXPECT_EQ(*fromBinary, original);

  auto xml = xmlPropertyList(original);
  ASSERT_TRUE(xml);
  auto fromXml = parsePropertyList(*xml);
  ASSERT_TRUE(fromXml);
  EXPECT_EQ(*fromXml, original);
}

TEST(PropertyList, NullCannotBeWritten) {
  EXPECT_FALSE(binaryPropertyList(Value()));
  EXPECT_FALSE(binaryPropertyList(Value{{"a", 1}, {"b", nullptr}}));
  EXPECT_FALSE(binaryPropertyList(Value::array({Value::array({nullptr})})));
}

TEST(PropertyList, DatesReadAsSecondsSince1970) {
  const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>when</key><date>2001-01-02T00:00:00Z</date></dict></plist>)";
  auto value = parsePropertyList(xml);
  ASSERT_TRUE(value);
  // XML dates read as a double of seconds since 1970, so a date one day after the reference date
  // reads as kReferenceDateOffset + 86400.
  EXPECT_DOUBLE_EQ((*value)["when"].get<double>(), kReferenceDateOffset + 86400);
}

TEST(PropertyList, DamagedBytesAnswerNothingOrAValueNeverACrash) {
  auto binary = binaryPropertyList(everyKind());
  ASSERT_TRUE(binary);
  std::string bytes(binary->begin(), binary->end());
  EXPECT_FALSE(parsePropertyList(""));
  EXPECT_FALSE(parsePropertyList("not a property list"));
  // Every prefix of the valid bytes, from empty to one byte short, is parsed; a prefix may give a
  // value, but never the full original.
  for (size_t length = 0; length < bytes.size(); ++length) {
    auto value = parsePropertyList(std::string_view(bytes.data(), length));
    if (value) {
      EXPECT_NE(*value, everyKind()) << "truncated at " << length;
    }
  }
  // Each byte is altered in turn, and only the absence of a crash is checked, not the result.
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
    (void)parsePropertyList(flipped);  // must not crash or trip the sanitizers
  }
}

// A write cut off by the end of its process leaves ".<name>.<pid>.XXXXXX" beside the file; the
// next reader removes it, and leaves alone the temporaries of writers still running.
TEST(PropertyListFile, ReadingRemovesTemporariesOfWritesThatWereCutOff) {
  testing_support::TempDir dir;
  auto file = dir.path() / "settings.plist";
  ASSERT_TRUE(writePropertyListFile(file, Value{{"k", 1}}, 0600));

  // The child exits at once and is reaped, leaving a pid whose process has ended.
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {".settings.plist." + std::to_string(ended) + ".a1B2c3", true},
      {".settings.plist." + std::to_string(::getpid()) + ".a1B2c3", false},  // this process still writes
      {".settings.plist.1.a1B2c3", false},                                   // a running process
      {".settings.plist.x1.a1B2c3", false},                                  // not one of ours
      {".other.plist." + std::to_string(ended) + ".a1B2c3", false},
  };
  // The temporaries are created after the write, so only the read below can remove any of them.
  for (const auto& c : cases) std::ofstream(dir.path() / c.name) << "partial";

  auto value = readPropertyListFile(file, Value::value_t::object, "settings");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["k"], Value(1));
  // A name counts as removed exactly when the file no longer exists.
  for (const auto& c : cases) EXPECT_EQ(!std::filesystem::exists(dir.path() / c.name), c.removed) << c.name;
}
