/*
 * Collects the distinct log keys in a text. Each place where a prefix starts a word is checked by
 * keyRest for the rest of the key's shape, and each match goes into a sorted set.
 */
#include "tests/support/log_keys.h"

#include <cctype>

namespace testing_support {

namespace {

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)); }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)); }

// The length of a key starting at `at` after its prefix, or 0: "<letters>_<letters><digits>" and
// then no further word character.
size_t keyRest(std::string_view text, size_t at) {
  // For "common_init_error1 x" with at = 7, "init" ends at 11 and the "_" moves on to 12. "error"
  // ends at 17 and "1" ends at 18, followed by a space. The result is 11, so the key is 18
  // characters.
  size_t i = at, begin = i;
  while (i < text.size() && isLetter(text[i])) ++i;
  if (i == begin || i >= text.size() || text[i] != '_') return 0;
  begin = ++i;
  while (i < text.size() && isLetter(text[i])) ++i;
  if (i == begin) return 0;
  begin = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i == begin || (i < text.size() && isWordChar(text[i]))) return 0;
  return i - at;
}

}  // namespace

std::set<std::string> logKeysIn(std::string_view text) {
  std::set<std::string> keys;
  for (std::string_view prefix : {"common_", "analytics_"}) {
    for (size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
      // Skips a prefix inside a longer word, such as "xcommon_a_b1".
      if (at > 0 && isWordChar(text[at - 1])) continue;
      if (size_t rest = keyRest(text, at + prefix.size())) keys.emplace(text.substr(at, prefix.size() + rest));
    }
  }
  return keys;
}

}  // namespace testing_support
