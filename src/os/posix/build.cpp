// The identity of the build that runs, from the build ID note its linker
// wrote into the object that holds this code.
#ifdef __linux__
#include <elf.h>
#include <link.h>
#endif

#include <cstdint>
#include <cstring>
#include <string_view>

#include "os/process.h"

namespace rec2csv {

namespace {

struct identity {
  char bytes[64];
  std::size_t length = 0;
};

#ifdef __linux__
// The object whose loaded parts hold `inside`, and its build ID note.
struct search {
  std::uintptr_t inside;
  identity found;
};

int take_build_id(dl_phdr_info* info, std::size_t, void* context) {
  auto& wanted = *static_cast<search*>(context);
  bool holds = false;
  for (int k = 0; k < info->dlpi_phnum; ++k) {
    const ElfW(Phdr)& part = info->dlpi_phdr[k];
    const std::uintptr_t start = info->dlpi_addr + part.p_vaddr;
    if (part.p_type == PT_LOAD && wanted.inside >= start &&
        wanted.inside - start < part.p_memsz) {
      holds = true;
    }
  }
  if (!holds) return 0;
  for (int k = 0; k < info->dlpi_phnum; ++k) {
    const ElfW(Phdr)& part = info->dlpi_phdr[k];
    if (part.p_type != PT_NOTE) continue;
    const auto* at =
        reinterpret_cast<const unsigned char*>(info->dlpi_addr + part.p_vaddr);
    std::size_t left = part.p_memsz;
    while (left >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) note;
      std::memcpy(&note, at, sizeof note);
      const std::size_t name = (note.n_namesz + 3u) & ~std::size_t{3};
      const std::size_t desc = (note.n_descsz + 3u) & ~std::size_t{3};
      const std::size_t whole = sizeof note + name + desc;
      if (whole > left) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
          std::memcmp(at + sizeof note, "GNU", 4) == 0 && note.n_descsz > 0 &&
          note.n_descsz <= sizeof wanted.found.bytes) {
        std::memcpy(wanted.found.bytes, at + sizeof note + name, note.n_descsz);
        wanted.found.length = note.n_descsz;
        return 1;
      }
      at += whole;
      left -= whole;
    }
  }
  return 1;
}

identity find_identity() {
  search wanted{reinterpret_cast<std::uintptr_t>(&take_build_id), {}};
  dl_iterate_phdr(take_build_id, &wanted);
  return wanted.found;
}
#else
// Elsewhere no build ID is read.
identity find_identity() { return {}; }
#endif

}  // namespace

std::string_view build_identity() {
  static const identity found = find_identity();
  return {found.bytes, found.length};
}

}  // namespace rec2csv
