#include "startup.h"

#include <dlfcn.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "report.h"

namespace {

#define PINSCOPE_STR2(x) #x
#define PINSCOPE_STR(x) PINSCOPE_STR2(x)

// Fixed when the program is built, from the compiler's own version macros.
#if defined(__INTEL_LLVM_COMPILER)
const char compiler_text[] = "Intel oneAPI DPC++/C++ " PINSCOPE_STR(__INTEL_LLVM_COMPILER);
#elif defined(__clang__)
const char compiler_text[] = "Clang " PINSCOPE_STR(__clang_major__) "." PINSCOPE_STR(
    __clang_minor__) "." PINSCOPE_STR(__clang_patchlevel__);
#elif defined(__GNUC__)
const char compiler_text[] = "GCC " PINSCOPE_STR(__GNUC__) "." PINSCOPE_STR(
    __GNUC_MINOR__) "." PINSCOPE_STR(__GNUC_PATCHLEVEL__);
#else
const char compiler_text[] = "unknown C++ compiler";
#endif

}  // namespace

void get_compiler_info(char *buffer, std::size_t capacity) {
  if (capacity == 0) return;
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
  line.resize(std::min(line.find('\n'), std::strlen(line.c_str())));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

std::string openmp_runtime_line() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&omp_get_num_threads), &info) == 0 || !info.dli_fname)
    return "unknown";
  return openmp_runtime_of_file(info.dli_fname);
}
