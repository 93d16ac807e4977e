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

// The figures of rank 0's own counts, before any other rank's are known.
threadfigures own_figures(const rankinfo &self);

// Widens minthreads/maxthreads to nthreads and counts the rank in
// excess_ranks when proc_threads is greater than nthreads.
void count_rank(threadfigures &fig, int nthreads, int proc_threads);

// Ranks above 0 send their counts (TAG_COUNTS), OMP_NUM_THREADS text
// (TAG_OMPENV) and thread records (TAG_THREAD, four messages a record) with
// blocking sends; rank 0 takes counts and texts from any source, thread
// records source by source, stores each at the sender's index with texts of
// any length, raises maxmasklen and fills fig. One rank moves nothing.
void collect_results(int rank, int nprocs, std::vector<rankinfo> &ranks, int &maxmasklen,
                     threadfigures &fig);
