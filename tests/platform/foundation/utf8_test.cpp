#include "platform/foundation/utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

TEST(Utf8, ValidityAndUtf16Length) {
  struct Case {
    std::string text;
    bool valid;
    size_t utf16;
  };
  const Case cases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"\u00e9\u20ac", true, 2},       // two and three bytes
      {"\U0001F600", true, 2},         // outside the basic plane: a surrogate pair
      {"\xc0\xaf", false, 2},          // overlong '/'
      {"\xed\xa0\x80", false, 3},      // a surrogate written as UTF-8
      {"\xf4\x90\x80\x80", false, 4},  // past U+10FFFF
      {"a\xe2\x82", false, 3},         // cut short
      {"\x80", false, 1},              // a lone continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::isValid(c.text), c.valid) << c.text;
    EXPECT_EQ(utf8::utf16Length(c.text), c.utf16) << c.text;
  }
}

TEST(Utf8, WhiteSpaceWithAndWithoutLineBreaks) {
  EXPECT_TRUE(utf8::isAllWhitespace(" \t\u00a0\u3000", false));
  EXPECT_FALSE(utf8::isAllWhitespace(" \n", false));
  EXPECT_TRUE(utf8::isAllWhitespace(" \n\r\u2028", true));
  EXPECT_FALSE(utf8::isAllWhitespace(" x", true));
}
