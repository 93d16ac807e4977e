#include "summary.h"

void print_thread_summary(std::FILE *out, int nprocs, int nhosts, const threadfigures &fig,
                          const std::vector<rankinfo> &ranks) {
  (void)out; (void)nprocs; (void)nhosts; (void)fig; (void)ranks;
}
