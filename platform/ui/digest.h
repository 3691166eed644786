#pragma once
// Digest: a 64-bit running hash of what something looks like. The window's renderer keeps each
// view's digest from when it was last drawn and redraws the view once the digest differs, so
// every value a view's drawing depends on must be fed in.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

namespace platform {

class Digest {
 public:
  Digest& add(uint64_t value) {
    // splitmix64's finaliser over the running state: cheap, and every input bit spreads.
    uint64_t z = state_ + 0x9e3779b97f4a7c15ull + value;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    state_ = z ^ (z >> 31);
    return *this;
  }
  Digest& add(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return add(bits);
  }
  Digest& add(bool value) { return add(uint64_t{value}); }
  Digest& add(int value) { return add(static_cast<int64_t>(value)); }
  Digest& add(int64_t value) { return add(static_cast<uint64_t>(value)); }
  Digest& add(unsigned value) { return add(uint64_t{value}); }
  Digest& add(const void* pointer) { return add(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer))); }
  Digest& add(std::string_view text) {
    uint64_t fnv = 0xcbf29ce484222325ull;  // FNV-1a over the bytes, then mixed in with the length
    for (unsigned char c : text) fnv = (fnv ^ c) * 0x100000001b3ull;
    return add(static_cast<uint64_t>(text.size())).add(fnv);
  }
  Digest& add(const char* text) { return add(std::string_view(text)); }
  Digest& add(const Point& p) { return add(p.x).add(p.y); }
  Digest& add(const Size& s) { return add(s.width).add(s.height); }
  Digest& add(const Rect& r) { return add(r.origin).add(r.size); }
  Digest& add(const Color& c) { return add(c.red).add(c.green).add(c.blue).add(c.alpha); }
  // An image by its identity (nothing: 0).
  Digest& add(const Image* image) { return add(image ? image->identity() : uint64_t{0}); }

  uint64_t value() const { return state_; }

 private:
  uint64_t state_ = 0;
};

}  // namespace platform
