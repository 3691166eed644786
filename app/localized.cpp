/*
 * Looks captions up in the main bundle and fills a caption's single integer by copying the format
 * one character at a time, never through printf.
 */
#include "app/localized.h"

#include "platform/foundation/bundle.h"

std::string localized(const std::string& key) { return platform::Bundle::mainBundle().localizedString(key, "", ""); }

std::string formatInteger(const std::string& format, int64_t number) {
  std::string out;
  bool replaced = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && format[j] == 'l') ++j;
    // Only up to two 'l's before d, i or u count ("%lld" gives j - i - 1 = 2); "%5d", "%s" or any
    // later conversion emits just '%' and its other characters follow as text.
    bool integer = j < format.size() && (format[j] == 'd' || format[j] == 'i' || format[j] == 'u') && j - i - 1 <= 2;
    if (integer && !replaced) {
      out += std::to_string(number);
      replaced = true;
      i = j;
    } else {
      out += '%';  // anything else is shown as written
    }
  }
  return out;
}
