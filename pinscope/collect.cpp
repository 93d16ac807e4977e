#include "collect.h"

void collect_results(int rank, int nprocs, std::vector<rankinfo> &ranks, int &maxmasklen,
                     threadfigures &fig) {
  (void)rank; (void)nprocs; (void)ranks; (void)maxmasklen; (void)fig;
}
