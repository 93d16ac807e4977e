#include "banner.h"

void print_banner(std::FILE *out, const char *compiler) {
  std::fprintf(out, "MPI and OpenMP Corewatch v%s\n\nBuilt with compiler: %s\n\n", program_version,
               compiler);
}
