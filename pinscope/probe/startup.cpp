/*
 * Reads what the program was built with and runs on, trimming library texts to a single line for
 * the report.
 */
#include "startup.h"

#include <dlfcn.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "banner.h"
#include "report.h"

void get_compiler_info(char *buffer, std::size_t capacity) {
  // With capacity 0 there is no room for the terminator, and capacity - 1 would wrap to a huge
  // value.
  if (capacity == 0) return;
  const char *compiler_text = build_compiler();
  std::size_t n = std::strlen(compiler_text);
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(buffer, compiler_text, n);
  buffer[n] = '\0';
}

std::string mpi_library_line() {
  char text[MPI_MAX_LIBRARY_VERSION_STRING] = {};
  int length = 0;
  MPI_Get_library_version(text, &length);
  std::string line(text, static_cast<std::size_t>(std::max(length, 0)));
  // Cuts at the first newline or NUL, whichever comes first; without a newline find gives npos, so
  // the text's length wins.
  line.resize(std::min(line.find('\n'), std::strlen(line.c_str())));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

mpi_kind mpi_kind_of_version(const std::string &text) {
  if (text.find("Open MPI") != std::string::npos) return mpi_kind::openmpi;
  if (text.find("MPICH") != std::string::npos) return mpi_kind::mpich;
  return mpi_kind::other;
}

std::string openmp_runtime_line() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&omp_get_num_threads), &info) == 0 || !info.dli_fname)
    return "unknown";
  return openmp_runtime_of_file(info.dli_fname);
}
