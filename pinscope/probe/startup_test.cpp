/*
 * Checks that the compiler's description is one non-empty line that ends within the caller's
 * buffer, and that an MPI library's version text is sorted into the right kind.
 */
#include "startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>


TEST(CompilerInfo, NamesTheCompilerOnOneLineWithinItsBuffer) {
  char buffer[100];
  // Filling with 'x' leaves no zero byte in the buffer, so the terminator must come from the call.
  std::memset(buffer, 'x', sizeof buffer);
  get_compiler_info(buffer, sizeof buffer);
  std::string text = buffer;
  EXPECT_GT(text.size(), 0u);
  EXPECT_LE(text.size(), 99u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
#if defined(__clang__)
  EXPECT_EQ(text.rfind("Clang ", 0), 0u) << text;
#elif defined(__GNUC__)
  EXPECT_EQ(text.rfind("GCC ", 0), 0u) << text;
#endif
}

TEST(CompilerInfo, IsCutToTheCapacity) {
  // Five bytes hold four characters and the terminator, so the cut text must equal the first four
  // characters of the full one.
  char buffer[5];
  std::memset(buffer, 'x', sizeof buffer);
  get_compiler_info(buffer, sizeof buffer);
  EXPECT_EQ(std::strlen(buffer), 4u);
  char full[100];
  get_compiler_info(full, sizeof full);
  EXPECT_EQ(std::string(full).substr(0, 4), buffer);
}

TEST(MpiKind, OfTheLibrarysVersionText) {
  const struct {
    const char *text;
    mpi_kind want;
  } cases[] = {
      {"Open MPI v4.1.4, package: Debian OpenMPI, ident: 4.1.4, repo rev: v4.1.4", mpi_kind::openmpi},
      {"MPICH Version:\t4.0", mpi_kind::mpich},
      {"Intel(R) MPI Library 2021.6 for Linux* OS", mpi_kind::other},
      {"", mpi_kind::other},
  };
  for (const auto &c : cases) EXPECT_EQ(mpi_kind_of_version(c.text), c.want) << c.text;
}
