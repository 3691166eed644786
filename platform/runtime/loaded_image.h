#pragma once
// Facts about the program's own executable image as the dynamic loader placed it: what a crash
// report needs to tie raw addresses to the binary that produced them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct LoadedImage {
  std::string path;              // the executable's path
  uintptr_t headerAddress = 0;   // where its ELF header is mapped
  uintptr_t loadBias = 0;        // the difference between mapped and linked addresses
  std::vector<uint8_t> buildId;  // the GNU build-id note; empty when the binary has none
  uint16_t machine = 0;          // the ELF header's e_machine
};

// The main executable; nothing when the loader does not describe it.
std::optional<LoadedImage> mainExecutableImage();

}  // namespace platform
