/*
 * Finds the main executable through the dynamic loader's program-header walk. describeFirst reads
 * only the first entry and takes its load bias, the mapped address of the PT_LOAD segment at file
 * offset 0 (where the ELF header sits), the first GNU build-id found in a PT_NOTE segment, and the
 * header's e_machine. mainExecutableImage then adds the path from /proc/self/exe.
 */
#include "platform/runtime/loaded_image.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace platform {

namespace {

std::string executablePath() {
  std::array<char, 4096> buffer{};
  // readlink adds no terminating zero, so the returned length bounds the string; the path is empty
  // on failure.
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return length > 0 ? std::string(buffer.data(), static_cast<size_t>(length)) : std::string();
}

// The build-id in a PT_NOTE segment: notes are 4-byte aligned name and descriptor pairs.
std::vector<uint8_t> buildIdIn(const dl_phdr_info& info, const ElfW(Phdr) & header) {
  auto at = reinterpret_cast<const uint8_t*>(info.dlpi_addr + header.p_vaddr);
  size_t left = header.p_memsz;
  auto align4 = [](size_t n) { return (n + 3) & ~size_t{3}; };
  while (left >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) note;
    std::memcpy(&note, at, sizeof note);
    // Each note is its header plus a name and a descriptor, each padded to 4 bytes. A build-id
    // with a 4-byte name and a 20-byte descriptor takes 12 + 4 + 20 = 36 bytes, since the note
    // header is three 4-byte words.
    size_t size = sizeof note + align4(note.n_namesz) + align4(note.n_descsz);
    if (size > left) break;
    const uint8_t* name = at + sizeof note;
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
      const uint8_t* descriptor = name + align4(note.n_namesz);
      return {descriptor, descriptor + note.n_descsz};
    }
    at += size;
    left -= size;
  }
  return {};
}

int describeFirst(dl_phdr_info* info, size_t, void* data) {
  // The loader lists the main executable first.
  auto& image = *static_cast<LoadedImage*>(data);
  image.loadBias = info->dlpi_addr;
  bool headerFound = false;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD && header.p_offset == 0 && !headerFound) {
      image.headerAddress = info->dlpi_addr + header.p_vaddr;
      headerFound = true;
    } else if (header.p_type == PT_NOTE && image.buildId.empty()) {
      image.buildId = buildIdIn(*info, header);
    }
  }
  if (headerFound) {
    ElfW(Ehdr) elf;
    std::memcpy(&elf, reinterpret_cast<const void*>(image.headerAddress), sizeof elf);
    if (std::memcmp(elf.e_ident, ELFMAG, SELFMAG) == 0) image.machine = elf.e_machine;
  }
  // A nonzero return stops dl_iterate_phdr after this entry.
  return 1;  // only the first entry
}

}  // namespace

std::optional<LoadedImage> mainExecutableImage() {
  LoadedImage image;
  dl_iterate_phdr(describeFirst, &image);
  // Nothing when no PT_LOAD segment starts at offset 0, since then the header address was never
  // set.
  if (image.headerAddress == 0) return std::nullopt;
  image.path = executablePath();
  return image;
}

}  // namespace platform
