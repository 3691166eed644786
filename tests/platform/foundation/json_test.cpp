/*
 * Tests jsonText, which returns compact text only for an array or object free of binary data,
 * non-finite numbers and invalid UTF-8, and returns nullopt otherwise. It also tests
 * writeJsonText, which streams the same text into a JsonSink, and parseJson, which accepts exactly
 * one top-level array or object. Expected output is the Value's own dump with every solidus
 * escaped, compared byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/json.h"
#include "platform/foundation/json_writer.h"

using platform::jsonText;
using platform::parseJson;
using platform::Value;

TEST(JsonText, WritesCompactTextOnlyForContainersWithoutData) {
  struct Case {
    const char* what;
    Value value;
    std::optional<std::string> text;
  } cases[] = {
      {"object keeps insertion order", Value{{"z", 1}, {"a", "x"}}, R"({"z":1,"a":"x"})"},
      {"array", Value::array({1, 2.5, true, nullptr}), "[1,2.5,true,null]"},
      {"solidus escaped", Value{{"url", "a/b"}}, R"({"url":"a\/b"})"},
      {"unicode kept", Value{{"k", "héllo"}}, "{\"k\":\"héllo\"}"},
      {"string at top level", Value("text"), std::nullopt},
      {"number at top level", Value(3), std::nullopt},
      {"null at top level", Value(), std::nullopt},
      {"data inside", Value{{"d", platform::dataValue(std::string_view("ab"))}}, std::nullopt},
      {"NaN inside", Value::array({std::nan("")}), std::nullopt},
      {"infinity inside", Value{{"x", std::numeric_limits<double>::infinity()}}, std::nullopt},
      {"invalid UTF-8", Value::array({std::string("\xff\xfe")}), std::nullopt},
  };
  // Comparing the optionals means a nullopt expectation also checks that no text was produced.
  for (const auto& c : cases) EXPECT_EQ(jsonText(c.value), c.text) << c.what;
}

// The text is written without the serialiser for most values; it must be the serialiser's text
// (with "/" escaped) to the byte, and the same whether written whole or piece by piece.
TEST(JsonText, IsTheSerialisersTextWhateverTheValuesHold) {
  std::string large;
  // About 129 KB of text full of slashes, large enough to exceed one piece of the sink and to
  // exercise escaping many times.
  for (int i = 0; i < 20000; ++i) large += "x/" + std::to_string(i);
  Value tricky{
      {"numbers", Value::array({0, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                std::numeric_limits<uint64_t>::max(), 0.1, -0.0, 1e300, 12.5, 5e-324, 1.0})},
      {"strings", Value::array({"", "plain", "quote \" and back\\slash", "tab\tnew\nline\x01\x1f", "del\x7f",
                                "\u00e9\u6f22\U0001F600", "a//b/", "/"})},
      {"key \"quoted\" \u00e9/", Value::object()},
      {"nested", Value{{"empty array", Value::array()}, {"empty object", Value::object()}, {"bools", {true, false}}}},
      {"null", nullptr},
      {"large", large},
  };
  // An indent of -1 gives compact text, false leaves non-ASCII characters unescaped, and the
  // strict handler refuses invalid UTF-8.
  std::string serialiser = tricky.dump(-1, ' ', false, Value::error_handler_t::strict);
  std::string expected;
  // Every '/' becomes "\/" to match the solidus escaping that jsonText applies.
  for (char c : serialiser) c == '/' ? expected += "\\/" : expected += c;
  EXPECT_EQ(jsonText(tricky), expected);

  // The sink keeps all the text it receives and counts the write calls, to show that large output
  // arrives in several pieces.
  struct Pieces : platform::JsonSink {
    std::string text;
    size_t count = 0;
    void write(const char* data, size_t size) override {
      text.append(data, size);
      ++count;
    }
  } pieces;
  EXPECT_TRUE(platform::writeJsonText(tricky, pieces));
  EXPECT_EQ(pieces.text, expected);
  EXPECT_GT(pieces.count, 1u) << "a text larger than a piece arrives in pieces";
  // An invalid UTF-8 byte in a key makes the streaming writer report failure.
  EXPECT_FALSE(platform::writeJsonText(Value{{"bad \xff key", 1}}, pieces));
}

TEST(JsonParse, AcceptsOnlyOneArrayOrObject) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {R"({"a":[1,{"b":null}]})", true},
      {"[]", true},
      {" {} ", true},
      {"", false},
      {"12", false},
      {"\"s\"", false},
      {"null", false},
      {"{", false},
      {"[1,]", false},
      {"{} {}", false},
      {"{\"a\":1", false},
  };
  // The rejected cases cover empty input, scalar top levels, truncated text, a trailing comma and
  // two values in a row.
  for (const auto& c : cases) EXPECT_EQ(parseJson(c.text).has_value(), c.valid) << c.text;
}

TEST(JsonParse, RoundTripsWithOrderAndEscapes) {
  auto parsed = parseJson(R"({"b":"a\/b","a":[1,-2,3.5],"c":{"y":true,"x":"\u00e9"}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["b"], "a/b");
  EXPECT_EQ(parsed->begin().key(), "b");
  EXPECT_EQ(jsonText(*parsed), R"({"b":"a\/b","a":[1,-2,3.5],"c":{"y":true,"x":"é"}})");
}
