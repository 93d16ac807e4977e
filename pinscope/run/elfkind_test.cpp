/*
 * Builds tiny ELF images in memory, writes them to scratch files and checks the kind reported for
 * each, along with a script, a missing file and this test program itself.
 */
#include "elfkind.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "testfiles.h"

namespace {

// The bytes of a small ELF file: its header and, with interp, one
// PT_INTERP program header.
std::string elf_bytes(bool interp) {
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_type = ET_EXEC;
  eh.e_phoff = sizeof eh;
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_phnum = 2;
  // The PT_LOAD entry comes first, so PT_INTERP is found only by a search that goes past the first
  // entry.
  Elf64_Phdr load{}, second{};
  load.p_type = PT_LOAD;
  second.p_type = interp ? PT_INTERP : PT_NOTE;
  std::string bytes(reinterpret_cast<const char *>(&eh), sizeof eh);
  bytes.append(reinterpret_cast<const char *>(&load), sizeof load);
  bytes.append(reinterpret_cast<const char *>(&second), sizeof second);
  return bytes;
}

TEST(RunElfKind, KnowsStaticExecutablesByTheirProgramHeaders) {
  scratch s;
  EXPECT_EQ(kind_of_program(s.file("dynamic", 0755, elf_bytes(true))), program_kind::dynamic);
  EXPECT_EQ(kind_of_program(s.file("static", 0755, elf_bytes(false))), program_kind::static_);
  EXPECT_EQ(kind_of_program(s.file("script", 0755)), program_kind::other);
  // The ELF header takes 64 bytes, so 70 leave just 6 of the first program header's 56 and reading
  // it comes up short.
  EXPECT_EQ(kind_of_program(s.file("short", 0755, elf_bytes(true).substr(0, 70))), program_kind::other);
  EXPECT_EQ(kind_of_program(s.dir + "/none"), program_kind::other);
  EXPECT_EQ(kind_of_program("/proc/self/exe"), program_kind::dynamic);
}

}  // namespace
