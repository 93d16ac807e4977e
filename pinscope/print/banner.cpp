#include "banner.h"

void print_banner(std::FILE *out, const char *compiler) {
  std::fprintf(out, "MPI and OpenMP Corewatch v%s\n\nBuilt with compiler: %s\n\n", program_version,
               compiler);
}

void print_run_banner(std::FILE *out, const program_record &program, const char *compiler) {
  std::fprintf(out, "pinscope-run: %s\n\nBuilt with compiler: %s\n\n", program.path.c_str(), compiler);
}

void print_version(std::FILE *out, const char *mpi, const char *openmp) {
  std::fprintf(out, "pinscope %s\nMPI library: %s\nOpenMP runtime: %s\n", program_version, mpi, openmp);
}
