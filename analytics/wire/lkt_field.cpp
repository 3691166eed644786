#include "analytics/wire/lkt_field.h"

namespace larkspur::wire {

// "<0a0b0c0d 0e0f>": hexadecimal in groups of four bytes, the classic data description.
std::string describeBytes(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text = "<";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text + ">";
}

}  // namespace larkspur::wire
