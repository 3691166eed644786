#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/json.h"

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
  for (const auto& c : cases) EXPECT_EQ(jsonText(c.value), c.text) << c.what;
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
  for (const auto& c : cases) EXPECT_EQ(parseJson(c.text).has_value(), c.valid) << c.text;
}

TEST(JsonParse, RoundTripsWithOrderAndEscapes) {
  auto parsed = parseJson(R"({"b":"a\/b","a":[1,-2,3.5],"c":{"y":true,"x":"\u00e9"}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["b"], "a/b");
  EXPECT_EQ(parsed->begin().key(), "b");
  EXPECT_EQ(jsonText(*parsed), R"({"b":"a\/b","a":[1,-2,3.5],"c":{"y":true,"x":"é"}})");
}
