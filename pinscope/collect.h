// Moving every rank's results to rank 0.
#pragma once

#include <vector>

#include "records.h"

// Figures rank 0 works out from all ranks' counts.
struct threadfigures {
  int minthreads = 0;    // fewest OpenMP threads of any rank
  int maxthreads = 0;    // most OpenMP threads of any rank
  int excess_ranks = 0;  // ranks whose process holds more threads than OpenMP runs
};

// Ranks above 0 send their counts, OMP_NUM_THREADS text and thread records;
// rank 0 stores them at the sender's index, raises maxmasklen and fills fig.
void collect_results(int rank, int nprocs, std::vector<rankinfo> &ranks, int &maxmasklen,
                     threadfigures &fig);
