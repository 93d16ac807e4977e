#include "qrandom.h"

#include <cstdio>
#include <cstdlib>

#include "report.h"

void qrandom_stop() {
  write_line(negative_seed_line());
  // Earlier lines still in the buffer leave with the message; then the
  // process ends at once, without finalising MPI.
  std::fflush(stdout);
  std::_Exit(0);
}
