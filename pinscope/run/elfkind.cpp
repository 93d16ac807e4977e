/*
 * Reads a file's ELF header and walks its program headers until one names an interpreter, which
 * makes the program dynamic.
 */
#include "elfkind.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

program_kind kind_of_program(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return program_kind::other;
  Elf64_Ehdr eh;
  program_kind kind = program_kind::other;
  if (pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh) &&
      std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
      eh.e_phentsize == sizeof(Elf64_Phdr)) {
    // A 64-bit ELF file counts as static until a PT_INTERP entry turns up; a header table that
    // ends early makes it other.
    kind = program_kind::static_;
    for (int i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph;
      if (pread(fd, &ph, sizeof ph, static_cast<off_t>(eh.e_phoff + i * sizeof ph)) !=
          static_cast<ssize_t>(sizeof ph)) {
        kind = program_kind::other;
        break;
      }
      if (ph.p_type == PT_INTERP) {
        kind = program_kind::dynamic;
        break;
      }
    }
  }
  close(fd);
  return kind;
}
